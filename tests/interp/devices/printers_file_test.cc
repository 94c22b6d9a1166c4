// The printers file: fields, quotes, commands as the rest of the line, and
// lines that name no usable printer.
#include "interp/devices/printers_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sandbox.h"

namespace {

using interp::devices::find_printer;
using interp::devices::parse_printer_line;
using interp::devices::PrinterEntry;
using interp::devices::PrinterLine;

TEST(PrintersFile, LinesAndTheirFields) {
  struct Case {
    std::string line;
    bool entry;
    int number = 0;
    char type = 0;
    std::string target = {}, settings = {}, prompt = {};
  };
  const std::string eighty(80, 'c');
  const Case cases[] = {
      {"# 5 D /dev/lp0", false},
      {"   ", false},
      {"5 D /dev/lp0 fast\n", true, 5, 'D', "/dev/lp0", "fast", ""},
      {"5 d \"/dev/my printer\"", true, 5, 'd', "/dev/my printer", "", ""},
      {"6 F lp -d \"big hall\" -n 2  \n", true, 6, 'F', "lp -d \"big hall\" -n 2", "", ""},
      {"6 f \"cat > /srv/x\"", true, 6, 'f', "cat > /srv/x", "", ""},
      {"9 i lp", true, 9, 'i', "lp", "", ""},
      {"7 S lp", true, 7, 'S', "lp", "", "Enter file name: "},
      {"7 S \"lp -t\" \"Title: \"", true, 7, 'S', "lp -t", "", "Title: "},
      {"7 S lp \"" + std::string(50, 'p') + "\"", true, 7, 'S', "lp", "", std::string(40, 'p')},
      {"9999 F " + eighty, true, 9999, 'F', eighty, "", ""},
      {"9 F " + eighty + "c", false},             // a command cut short would run
      {"5 D /dev/lp0 " + std::string(26, 's'), false},
      {"12345 F lp", false},                      // number of five digits
      {"5x F lp", false},
      {"5 X lp", false},                          // unknown type
      {"5 FF lp", false},
      {"5 F", false},                             // no command
      {"5 D", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PrinterEntry e;
    const PrinterLine got = parse_printer_line(c.line, &e);
    ASSERT_EQ(got == PrinterLine::kEntry, c.entry);
    if (!c.entry) continue;
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(std::string(e.target), c.target);
    EXPECT_EQ(std::string(e.settings), c.settings);
    EXPECT_EQ(std::string(e.prompt), c.prompt);
  }
}

// The first usable line of a number wins; the rest of an over-long line is
// no line of its own.
TEST(PrintersFile, FindingAPrinterInTheFile) {
  testsupport::Sandbox sandbox;
  const std::string path = sandbox.kwe() + "/config/printers";
  ASSERT_TRUE(testsupport::write_file(path, "5 X broken\n5 F first\n5 F second\n#" + std::string(253, '#') +
                                                "6 F from the rest\n7 i last"));
  PrinterEntry e;
  ASSERT_EQ(find_printer(path, 5, &e), 1);
  EXPECT_EQ(std::string(e.target), "first");
  EXPECT_EQ(find_printer(path, 6, &e), 0);
  ASSERT_EQ(find_printer(path, 7, &e), 1);
  EXPECT_EQ(std::string(e.target), "last");
  EXPECT_EQ(find_printer(sandbox.kwe() + "/config/none", 5, &e), 0);
}

}  // namespace
