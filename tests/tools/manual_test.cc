// The manual of writing programs (doc/writing-programs.md): it prints its
// example files and the list of `vurncall -h` as they stand, it names every
// instruction the assembler knows, and its example runs as printed on an
// installation laid out as make install lays it out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "interp/core/opcodes.h"
#include "tests/support/data_tree.h"
#include "tests/support/sandbox.h"

namespace {

std::string source(const std::string& file) {
  return testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/" + file);
}

// What the manual prints between "<!-- mark -->" and "<!-- end of mark -->",
// each line without the indent of its code block.
std::string printed(const std::string& manual, const std::string& mark) {
  const std::string open = "<!-- " + mark + " -->\n", close = "<!-- end of " + mark + " -->\n";
  const std::size_t from = manual.find(open), to = manual.find(close);
  if (from == std::string::npos || to == std::string::npos || to < from) return "(no " + mark + " in the manual)";
  std::string text;
  for (std::size_t at = from + open.size(); at < to;) {
    const std::size_t end = manual.find('\n', at);
    const std::string line = manual.substr(at, end - at);
    text += (line.starts_with("    ") ? line.substr(4) : line) + "\n";
    at = end + 1;
  }
  return text;
}

// Runs a shell command line, its output into `log`; its exit status.
int sh(const std::string& line, const std::string& log) {
  const int status = std::system((line + " >" + log + " 2>&1 </dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using Manual = testsupport::SandboxTest;

TEST_F(Manual, PrintsItsExamplesAndTheCallListAsTheyStand) {
  const std::string manual = source("doc/writing-programs.md");
  EXPECT_EQ(printed(manual, "doc/guests.il"), source("doc/guests.il"));
  EXPECT_EQ(printed(manual, "doc/guests.sh"), source("doc/guests.sh"));
  const std::string help = sandbox_.path("help");
  ASSERT_EQ(sh(std::string(MOKAL_BINARY_DIR) + "/tools/vurncall/vurncall -h", help), 0);
  EXPECT_EQ(printed(manual, "vurncall -h"), testsupport::read_file(help));
}

// The numbered opcodes (the literals 0-63, N..N25 and N=..N25=) are named
// as ranges; every other mnemonic and sub-operation by itself.
TEST_F(Manual, NamesEveryInstruction) {
  const std::string manual = source("doc/writing-programs.md");
  for (const interp::core::OpInfo& op : interp::core::kOpTable) {
    const bool numbered = op.code < 0x5A || (op.code >= 0x60 && op.code < 0x7A);
    if (op.mnemonic.empty() || !op.legal || numbered) continue;
    EXPECT_NE(manual.find("`" + std::string(op.mnemonic) + "`"), std::string::npos) << op.mnemonic;
  }
  for (const interp::core::SubOpInfo& s : interp::core::kSubOps)
    EXPECT_NE(manual.find("`" + std::string(s.name) + "`"), std::string::npos) << s.name;
  for (const char* range : {"`0` ... `63`", "`N` ... `N25`", "`N=` ... `N25=`"})
    EXPECT_NE(manual.find(range), std::string::npos) << range;
}

// The example script on an installation root whose bin/ holds the programs
// and share/mokal/doc/ the example, the system volume with its /SCF made as
// the README's session makes it; no server runs, so the script starts one
// and stops it. A second run finds the files made and counts on.
TEST_F(Manual, TheExampleRunsAsPrinted) {
  const std::string root = sandbox_.kwe();
  for (const char* program : {"interp/mokal", "tools/vurncall/vurncall", "tools/ilasm/ilasm", "tallyd/tallyd",
                              "tools/areaload/areaload", "tools/areaload/areadump"})
    std::filesystem::create_symlink(std::string(MOKAL_BINARY_DIR) + "/" + program,
                                    root + "/bin/" + std::filesystem::path(program).filename().string());
  std::filesystem::create_directories(root + "/share/mokal/doc");
  for (const char* file : {"guests.il", "guests.sh"})
    std::filesystem::create_symlink(std::string(MOKAL_SOURCE_DIR) + "/doc/" + file,
                                    root + "/share/mokal/doc/" + file);
  testsupport::DataTree(root + "/data").volume(0, "/SYSVOL").data_file("/SCF", {.key_length = 20, .index_sectors = 1,
                                                                                .tracks = 1});
  const std::string run = "env -i HOME=" + sandbox_.home() + " KWE=" + root + " PATH=/usr/bin:/bin sh " + root +
                          "/share/mokal/doc/guests.sh";
  const std::string log = sandbox_.path("example.log");
  for (const char* visits : {"ANN, visits:   1\nANN, visits:   2\n", "ANN, visits:   3\nANN, visits:   4\n"}) {
    SCOPED_TRACE(visits);
    EXPECT_EQ(sh(run, log), 0);
    const std::string out = testsupport::read_file(log);
    EXPECT_NE(out.find(std::string("ilasm: stored 1 program(s) into library GUESTS\n") + visits), std::string::npos)
        << out;
    EXPECT_NE(out.find("Welcome to the guest book.\nexample done\n"), std::string::npos) << out;
  }
  EXPECT_EQ(testsupport::read_file(root + "/log/kwe_errlog"), "");
  // The server the script started is gone with it.
  EXPECT_NE(sh("KWE=" + root + " " + root + "/bin/tallyd -k", log), 0) << testsupport::read_file(log);
}

}  // namespace
