// The IL monitor in a running interpreter on a pseudo-terminal: -t stops
// before the instruction at its location, the status line shows the stop,
// and the commands resume, unload or end the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/term/omt_screen.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/pty_program.h"

namespace {

using interp::term::OmtScreen;
using testsupport::PtyProgram;

// Program 203 of library MON (20): letters displayed between statements of
// one or two instructions. Offsets: A 0, N1 = 1 at 2-3, B 4, N2 = 2 at 6-7,
// C 8, N3 = 3 at 10-11, D 12, E 14, ESC 16.
constexpr const char* kPrograms = R"(
.library MON 20
.program 203 STEPS
        DISPLAY LIT "A"
        1
        N1=
        DISPLAY LIT "B"
        2
        N2=
        DISPLAY LIT "C"
        3
        N3=
        DISPLAY LIT "D"
        DISPLAY LIT "E"
        ESC
.library LOOP 21
.program 203 LOOP
loop:   DISPLAY LIT "x"
        GO TO loop
)";

class MonitorRunTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    store(kPrograms);
  }

  // Starts mokal on the pty with args.
  bool start(PtyProgram& p, const std::vector<std::string>& args,
             std::vector<std::pair<std::string, std::string>> env = {}) {
    testsupport::PtyOptions options;
    options.stdout_on_pty = true;
    options.screen_model = true;
    options.env = {{"TERM", "t630"}};
    for (auto& e : env) options.env.push_back(e);
    options.unset_env = {"KWE_SERVER", "OMT_TERM"};
    std::vector<std::string> argv{std::string(MOKAL_BINARY_DIR) + "/interp/mokal"};
    argv.insert(argv.end(), args.begin(), args.end());
    return p.start(argv, options);
  }

  // Waits until the status line shows text.
  static bool wait_status(PtyProgram& p, const std::string& text) {
    return p.wait_screen([&](const OmtScreen& s) { return s.row_text(0).find(text) != std::string::npos; });
  }
};

TEST_F(MonitorRunTest, StopAtTheTargetShowsTheStatusLine) {
  PtyProgram p;
  ASSERT_TRUE(start(p, {"-l", "MON", "-P", "X", "-t", "00-20-203-00-04"}));
  ASSERT_TRUE(wait_status(p, "Command")) << p.screen().dump_text();
  std::printf("%s\n%s\n", p.screen().dump_text().c_str(), p.screen().dump_attrs().c_str());
  std::printf("[%s]\n", p.screen().row_text(0).c_str());
  p.type("U\r");
  EXPECT_EQ(p.wait_exit(), 0);
  std::printf("%s\n", p.screen().dump_text().c_str());
}

}  // namespace
