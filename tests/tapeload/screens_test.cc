// Single screens of tapeload through tapescript on a pseudo-terminal: the
// error window (help records as text, the fallback, the host error line,
// choices), the windows of host and file access errors, the report pager
// and the printout through pr into the stand-in lp.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_driver.h"
#include "tests/tools/toolkit_tools_fixture.h"
#include "vurn/l_vurncmd.h"

namespace tapetest {
namespace {

using testsupport::ScreenOptions;
using testsupport::ScreenProgram;
using testsupport::TermModel;

constexpr int kTextRow = 3;  // the error window's text, on the screen
constexpr int kTextCol = 7;

std::string script_path() { return MOKAL_BINARY_DIR "/tests/tapeload/tapescript"; }

class Screens : public tooltest::ToolkitToolsTest {
 protected:
  void SetUp() override {
    ToolkitToolsTest::SetUp();
    install_compiled_tio();
  }

  // A help record of /ADHLP.0 (the first of its key is the window's text).
  void add_help(const std::string& key, const std::string& text) {
    ASSERT_EQ(cif_opvol(0, "/TIO"), 1);
    const int vol = c_vol;
    ASSERT_EQ(cif_opdata(5, vol, "/ADHLP.0"), 1);
    std::string record = text;
    ASSERT_EQ(cif_wrkey(0, 5, 0, key.c_str(), static_cast<int>(record.size()), record.data()), 1) << c_status;
    (void)cif_close(5);
    (void)cif_clvol(vol);
  }

  std::unique_ptr<ScreenProgram> start(const std::vector<std::string>& steps) {
    ScreenOptions options;
    options.terminfo_dir = sandbox_.root();
    std::vector<std::string> argv{script_path()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    auto p = std::make_unique<ScreenProgram>(argv, options);
    EXPECT_TRUE(p->started());
    EXPECT_TRUE(p->wait_report("ready"));
    return p;
  }
  static bool shows(ScreenProgram& p, const std::string& text) {
    return p.wait_for([&](const TermModel& t) { return t.contains(text); });
  }
  static bool shows_at(ScreenProgram& p, int row, int col, const std::string& text) {
    return p.wait_for([&](const TermModel& t) { return t.text(row, col, static_cast<int>(text.size())) == text; });
  }
};

TEST_F(Screens, HelpRecordsAreTextWithOneArgumentPutIn) {
  struct Case {
    const char* record;
    const char* argument;  // "#n": a number
    const char* shown;
  } cases[] = {
      {"Count %n here", "X", "Count %n here"},
      {"A %s%s%s B", "X", "A X%s%s B"},
      {"N=%5d.", "#42", "N=   42."},
      {"N=%d and %s", "X", "N=%d and %s"},        // the first conversion is a number's
      {"[%-6s|%s]", "ab", "[ab    |%s]"},
      {"[%999999s]", "ab", "[%999999s]"},         // widths over 255 are text
      {"[%*d]", "#3", "[%*d]"},
      {"100%% sure %c", "#65", "100%% sure %c"},  // "%%" is no conversion; 'c' stays
      {"mark %c", "#65", "mark A"},
  };
  std::vector<std::string> steps;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "TestRecord" + std::to_string(i);
    add_help(key, cases[i].record);
    steps.push_back("errwin|" + key + "|NOHELP|" + cases[i].argument + "|0|1");
  }
  auto p = start(steps);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ASSERT_TRUE(shows_at(*p, kTextRow, kTextCol, c.shown)) << p->live().dump();
    p->type("\r");
    std::string report;
    ASSERT_TRUE(p->next_report(&report));
    EXPECT_EQ(report, "errwin 1");
  }
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Screens, AKeyWithoutHelpRecordIsFatalWithTheFallbackText) {
  auto p = start({"errwin|NoSuchKey|NoSuchHelp|x|0|3"});
  ASSERT_TRUE(shows_at(*p, kTextRow, kTextCol, "NoSuchKey"));
  EXPECT_TRUE(shows_at(*p, kTextRow + 1, kTextCol, "     Unable  To  Find  Error  Message"));
  EXPECT_TRUE(shows(*p, "      Press <RETURN> to exit program."));
  // No choice is read: digits do nothing, Return goes to the top level.
  p->type("1\r");
  ASSERT_TRUE(p->wait_report("errwin jump top"));
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Screens, TheHostErrorTextStandsAtRowFourteen) {
  auto p = start({"errwin|NotArchiveTape|x|/dev/tape0|2|1", "perror|open|/x/y|13", "cerror|/VOL|10|-1|5",
                  "cerror|#7|99|0|0"});
  ASSERT_TRUE(shows_at(*p, kTextRow + 14, kTextCol + 6, "/dev/tape0 : No such file or directory"));
  p->type("\r");
  ASSERT_TRUE(p->wait_report("errwin 1"));
  // A host error: the key of its errno, fatal.
  ASSERT_TRUE(shows(*p, "Permission is denied:"));
  EXPECT_TRUE(shows_at(*p, kTextRow + 2, kTextCol + 3, "open /x/y"));
  EXPECT_TRUE(shows_at(*p, kTextRow + 14, kTextCol + 6, "open /x/y : Permission denied"));
  p->type("\r");
  ASSERT_TRUE(p->wait_report("perror jump top"));
  // A file access error: the key of its function, errno from c_errcode.
  ASSERT_TRUE(shows(*p, "A volume could not be opened: /VOL"));
  EXPECT_TRUE(shows_at(*p, kTextRow + 14, kTextCol + 6, "/VOL : Input/output error"));
  p->type("\r");
  ASSERT_TRUE(p->wait_report("cerror jump top"));
  // A function without a key.
  ASSERT_TRUE(shows_at(*p, kTextRow, kTextCol, "VURN 99"));
  p->type("\x1b");
  ASSERT_TRUE(p->wait_report("cerror jump top"));
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Screens, AChoiceAddsDigitsUpToItsLimit) {
  auto p = start({"esc", "errwin|CantOpenAuxDev|CantOpenAuxDevHlp|/dev/x|0|3",
                  "errwin|CantOpenAuxDev|CantOpenAuxDevHlp|/dev/x|0|2"});
  ASSERT_TRUE(p->wait_report("esc"));
  ASSERT_TRUE(shows(*p, "The tape device /dev/x"));
  const int bells = p->live().bells();
  p->type("\r");  // nothing chosen yet: a beep
  p->type("4");   // more than 3: a beep
  ASSERT_TRUE(p->wait_for([&](const TermModel& t) { return t.bells() >= bells + 2; }));
  p->type("2");
  ASSERT_TRUE(shows_at(*p, kTextRow + 12, kTextCol + 12, "2"));
  p->type("\b1");
  ASSERT_TRUE(shows_at(*p, kTextRow + 12, kTextCol + 12, "1"));
  p->type("2");  // 1 + 2
  ASSERT_TRUE(shows_at(*p, kTextRow + 12, kTextCol + 12, "3"));
  // '?' and Return show the help key's help; the window comes back.
  p->type("?\r");
  ASSERT_TRUE(shows(*p, "tries again (after you have loaded the tape, say)"));
  p->type("\r");
  ASSERT_TRUE(shows(*p, "The tape device /dev/x"));
  p->type("3\r");
  ASSERT_TRUE(p->wait_report("errwin 3"));
  // ESC jumps to the armed ESC level.
  ASSERT_TRUE(shows(*p, "The tape device /dev/x"));
  p->type("\x1b");
  ASSERT_TRUE(p->wait_report("errwin jump esc"));
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Screens, TheReportIsPagedTwentyTwoLinesAtFirstThenUnderTheHeading) {
  std::string text;
  for (int i = 1; i <= 50; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "line %02d\n", i);
    text += line;
  }
  text.insert(text.find("line 02"), std::string(90, 'w') + "\n");  // cut to 79 cells; 51 lines now
  const std::string path = sandbox_.path("report");
  ASSERT_TRUE(testsupport::write_file(path, text));
  auto p = start({"page|" + path});
  ASSERT_TRUE(shows_at(*p, 22, 0, "-- more -- hit <RETURN>"));
  EXPECT_EQ(p->live().row(0).substr(0, 8), "line 01 ");
  EXPECT_EQ(p->live().row(1), std::string(79, 'w') + " ");
  EXPECT_EQ(p->live().row(21).substr(0, 8), "line 21 ");
  p->type("\r");
  ASSERT_TRUE(shows_at(*p, 2, 0, "line 22"));
  ASSERT_TRUE(shows_at(*p, 22, 0, "-- more -- hit <RETURN>"));
  EXPECT_EQ(p->live().row(0).substr(0, 32), "  Dev   Volume   Element   Type ");
  EXPECT_EQ(p->live().row(1), std::string(80, ' '));
  EXPECT_EQ(p->live().row(21).substr(0, 8), "line 41 ");
  p->type("\r");
  ASSERT_TRUE(shows_at(*p, 2, 0, "line 42"));
  ASSERT_TRUE(shows_at(*p, 23, 0, "Hit <RETURN> to go on"));
  EXPECT_EQ(p->live().row(0).substr(0, 32), "  Dev   Volume   Element   Type ");
  EXPECT_EQ(p->live().row(10).substr(0, 8), "line 50 ");
  EXPECT_EQ(p->live().row(11), std::string(80, ' '));
  EXPECT_FALSE(p->live().contains("-- more --"));
  p->type("\r");
  ASSERT_TRUE(p->wait_report("page done"));
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Screens, TheReportIsPrintedThroughPrIntoLp) {
  const std::string path = sandbox_.path("report");
  ASSERT_TRUE(testsupport::write_file(path, "  Dev   Volume   Element   Type\n  3     /VOL     /DATA     2\n"));
  auto p = start({"print|" + path});
  ASSERT_TRUE(p->wait_report("print 1"));
  EXPECT_EQ(p->wait_exit(), 0);
  EXPECT_EQ(testsupport::read_file(sandbox_.kwe() + "/tmp/lp.args"), "-s\n");
  const tooltest::Outcome pr = run_program("/usr/bin/pr", "pr", {path});
  ASSERT_EQ(pr.status, 0);
  ASSERT_NE(pr.out.find("  3     /VOL     /DATA     2"), std::string::npos);
  EXPECT_EQ(testsupport::read_file(sandbox_.kwe() + "/tmp/lp.out"), pr.out);
}

}  // namespace
}  // namespace tapetest
