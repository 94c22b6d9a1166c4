// What the interpreter leaves on a native t630 terminal at its end and after
// a run-time error, read as bytes on a pty: output still buffered when the
// program ends, the terminal's reset, and the cursor on row 23 before the
// IL monitor's offer.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/ipc_probe.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/pty_program.h"
#include "vurn/format/usernum_format.h"

namespace {

// The bytes of text as a terminal port gets them: bit 7 on every byte.
std::string wire(const std::string& text) {
  std::string w = text;
  for (char& c : w) c = static_cast<char>(c | 0x80);
  return w;
}

const std::string kReset = wire("\x1b" "c");
const std::string kRow23 = wire("\x1bX7\x1bY ");  // ESC X row + 32, ESC Y column + 32

class ExitOutputRunTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    store(R"(
.library ENDS 20
.program 203
        DISPLAY LIT "Hi"
        HOME            ; buffered: no flush of its own
        ESC
.library LOOPS 21
.program 203
        DISPLAY LIT "Hi"
        HOME
        SYSVAR USER     ; G0 := USER: the loop runs
        0
        G[]=
loop:   NOP
        GO TO loop
.library FAILS 22
.program 203
        DISPLAY LIT "Hi"
        1
        DCTL N 26       ; no such display control: run-time error 23
        ESC
)");
  }

  // Starts mokal on a pty whose standard output is the terminal.
  bool start(testsupport::PtyProgram& p, const std::vector<std::string>& args, bool server_mode) {
    testsupport::PtyOptions options;
    options.stdout_on_pty = true;
    options.env = {{"TERM", "t630"}};
    if (!server_mode) options.unset_env = {"KWE_SERVER"};
    std::vector<std::string> argv{std::string(MOKAL_BINARY_DIR) + "/interp/mokal"};
    argv.insert(argv.end(), args.begin(), args.end());
    return p.start(argv, options);
  }

  static int g0() {
    const std::vector<std::uint8_t> t = testsupport::shm_bytes(vurn::kUserTableKey);
    return t.size() < 2 ? -1 : static_cast<std::int16_t>(t[0] | t[1] << 8);
  }
};

// The bytes written last, the line that leaves the cursor below the
// program's row (HOME put it back on "Hi") and the reset reach the
// terminal whichever way the program ends.
TEST_F(ExitOutputRunTest, EveryWayOutWritesWhatIsPendingThenTheReset) {
  struct Case {
    const char* what;
    const char* library;
    int sig;  // 0: the program ends by itself
    int status;
  } cases[] = {
      {"ESC of a -P run", "ENDS", 0, 0},
      {"SIGTERM", "LOOPS", SIGTERM, 0},
      {"SIGUSR2", "LOOPS", SIGUSR2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PtyProgram p;
    ASSERT_TRUE(start(p, {"-l", c.library, "-P", "X"}, true));
    if (c.sig != 0) {
      ASSERT_TRUE(p.wait_until([] { return g0() >= 0 && g0() != 255; })) << p.terminal();
      p.signal(c.sig);
    }
    EXPECT_EQ(p.wait_exit(), c.status);
    EXPECT_EQ(p.terminal(), wire("Hi\x1bH\r\n") + kReset);
    EXPECT_EQ(log(), "");
    ::unlink(errlog().c_str());
  }
}

// After the report of an error of the IL program the cursor goes to row 23;
// with -I at a terminal the monitor is offered there (ENTER stops in it, and
// U ends the program), otherwise nothing follows.
TEST_F(ExitOutputRunTest, RunTimeErrorPutsTheCursorOnRow23) {
  struct Case {
    const char* what;
    bool server_mode;
    bool monitor;  // -I
    std::string after;  // what follows the report
  } cases[] = {
      {"server mode", true, true, kRow23 + kReset},
      {"at a terminal without -I", false, false, kRow23 + kReset},
      {"at a terminal with -I", false, true, kRow23 + wire("Press <ENTER> to enter IL-monitor ") + kReset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PtyProgram p;
    std::vector<std::string> args{"-l", "FAILS", "-P", "X"};
    if (c.monitor) args.emplace_back("-I");
    ASSERT_TRUE(start(p, args, c.server_mode));
    if (!c.server_mode && c.monitor) {
      ASSERT_TRUE(p.wait_for(wire("IL-monitor"))) << p.terminal();
      p.type("\r\r");
      ASSERT_TRUE(p.wait_for(wire("Command:"))) << p.terminal();
      p.type("U\r");
    }
    EXPECT_EQ(p.wait_exit(), 0);
    const std::string shown = p.terminal();
    const std::string login = "Login: ";
    const std::size_t report_end = shown.find("\x9bY \n", shown.rfind(login));
    ASSERT_NE(report_end, std::string::npos) << shown;
    const std::string after = shown.substr(report_end + 4);
    if (c.monitor && !c.server_mode) {
      // The monitor's own screen lies between the offer and the reset.
      EXPECT_EQ(after.substr(0, c.after.size() - kReset.size()), c.after.substr(0, c.after.size() - kReset.size()));
      EXPECT_TRUE(after.ends_with(kReset)) << after;
    } else {
      EXPECT_EQ(after, c.after);
    }
    EXPECT_NE(log().find("Invalid display sequence - hex 1A"), std::string::npos) << log();
    ::unlink(errlog().c_str());
  }
}

}  // namespace
