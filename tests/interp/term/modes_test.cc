// Terminal modes: the interpreter sets the keyboard input mode at start-up
// and gives the terminal its modes back on every way out; "config/port_defs"
// entries are applied in file order.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "interp/term/ports.h"
#include "tests/interp/term/term_probe_run.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/pty_program.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::PtyProgram;
using testsupport::same_modes;

class ModesTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    store(R"(
.library MODES 9
.program 1
loop:   NOP
        GO TO loop
.program 203 DONE
        10
        DELAY
        ESC
.program 204 FAIL
        10
        DELAY
        TRAP
)");
  }

  // Starts mokal on a pty and waits until it has set its input mode.
  bool start(PtyProgram& p, const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(MOKAL_BINARY_DIR) + "/interp/mokal"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::PtyOptions options;
    options.env.emplace_back("TERM", "t630");
    if (!p.start(argv, options)) return false;
    for (int waited = 0; waited < 20000; waited += 20) {
      if (p.modes().c_lflag == ISIG) return true;
      p.pause(20);
    }
    return false;
  }
};

TEST_F(ModesTest, EveryWayOutRestoresTheStartupModes) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int sig;  // 0: the program ends by itself
    int status;
  } cases[] = {
      {"normal end", {"-l", "MODES", "-P", "DONE"}, 0, 0},
      {"run-time stop", {"-l", "MODES", "-P", "FAIL"}, 0, 0},
      {"SIGTERM", {"-l", "MODES", "-p", "1"}, SIGTERM, 0},
      {"SIGHUP", {"-l", "MODES", "-p", "1"}, SIGHUP, 0},
      {"fatal signal", {"-l", "MODES", "-p", "1"}, SIGSEGV, 128 + SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A signal must reach the running program, not its start-up: a start
    // cut short (status 1) is tried again with a longer wait.
    int status = 1;
    for (int attempt = 1; attempt <= 4 && status == 1; ++attempt) {
      PtyProgram p;
      ASSERT_TRUE(start(p, c.args));
      // The keyboard input mode: only signals from the local flags.
      EXPECT_FALSE(same_modes(p.modes(), p.modes_at_start()));
      if (c.sig != 0) {
        p.pause(400 * attempt);
        p.signal(c.sig);
      }
      status = p.wait_exit();
      EXPECT_TRUE(same_modes(p.modes(), p.modes_at_start()));
    }
    EXPECT_EQ(status, c.status);
  }
}

TEST(PortDefs, LinesForTheNameApplyInFileOrder) {
  testsupport::Sandbox sandbox;
  ASSERT_TRUE(testsupport::write_file(sandbox.kwe() + "/config/port_defs",
                                      "# printers\n"
                                      "lp1: -IXON CS7 B9600 ECHO NOSUCH:unused\n"
                                      "* ECHOE\n"
                                      "lp1: -ECHO B1200 -CS8\n"
                                      "lp2: ICANON IXOFF\n"));
  PtyProgram p;
  testsupport::PtyOptions options;
  options.env.emplace_back("KWE", sandbox.kwe());
  ASSERT_TRUE(termtest::start_probe(p, {"portdefs:lp1"}, options));
  ASSERT_EQ(p.wait_exit(), 0) << p.err();
  const termios before = p.modes_at_start();
  const termios after = p.modes();
  EXPECT_EQ(after.c_iflag & IXON, 0u);
  EXPECT_EQ(after.c_iflag & IXOFF, before.c_iflag & IXOFF);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B1200));
  EXPECT_EQ(after.c_lflag & ECHO, 0u);
  EXPECT_EQ(after.c_lflag & (ECHOE | ICANON), before.c_lflag & (ECHOE | ICANON));
}

TEST(PortDefs, FlagWordsSetClearAndReplaceFields) {
  termios t{};
  t.c_iflag = IXON | ICRNL;
  t.c_cflag = CS8 | B38400 | CREAD;
  t.c_lflag = ECHO;
  interp::term::port_defs_parse_flags(&t, "-IXON  CS7 B9600 -CS8 -CREAD ISIG WHATEVER\nECHONL");
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(ICRNL));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));  // a field has no '-' form
  EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(B9600));
  EXPECT_EQ(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_lflag, static_cast<tcflag_t>(ECHO | ISIG));  // the line ends at the line feed
}

}  // namespace
