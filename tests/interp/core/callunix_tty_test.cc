// Host commands on a terminal: the child sees the terminal's start-up modes
// (echo off when asked), the interpreter gets its keyboard mode back, and
// the interrupt key ends only the child.
#include <gtest/gtest.h>

#include <termios.h>

#include <string>
#include <vector>

#include "tests/support/pty_program.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::PtyProgram;

std::string probe_path() { return std::string(MOKAL_BINARY_DIR) + "/tests/interp/callunix_probe"; }

class CallunixTtyTest : public testsupport::SandboxTest {
 protected:
  bool start(PtyProgram& p, int mode, int flags, const std::string& command) {
    testsupport::PtyOptions options;
    options.stderr_on_pty = false;
    options.env.emplace_back("TERM", "t630");
    return p.start({probe_path(), std::to_string(mode), std::to_string(flags), command}, options);
  }
};

TEST_F(CallunixTtyTest, TheChildSeesTheStartupModesAndTheKeyboardModeComesBack) {
  struct Case {
    int flags;
    bool echo;
  } cases[] = {{0, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::string seen = sandbox_.path("seen" + std::to_string(c.flags));
    PtyProgram p;
    // The modes while the command runs, as the command itself reads them.
    ASSERT_TRUE(start(p, 0, c.flags, "stty -a > " + seen));
    ASSERT_EQ(p.wait_exit(), 0) << p.err();
    const std::string modes = testsupport::read_file(seen);
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_EQ(modes.find(" -icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(c.echo ? " echo " : " -echo "), std::string::npos) << modes;
    EXPECT_EQ((p.modes_at_start().c_lflag & ECHO) != 0, true);
    // After the call the interpreter's keyboard mode is in force again.
    char expected[64];
    std::snprintf(expected, sizeof expected, "result=0 status=0 lflag=%x stop=0\n", static_cast<unsigned>(ISIG));
    EXPECT_EQ(p.err(), expected);
  }
}

TEST_F(CallunixTtyTest, TheInterruptKeyEndsOnlyTheChild) {
  PtyProgram p;
  ASSERT_TRUE(start(p, 0, 0, "echo ready; exec sleep 300"));
  ASSERT_TRUE(p.wait_for("ready"));
  p.type("\x03");
  EXPECT_EQ(p.wait_exit(), 0);  // the interpreter went on
  char expected[64];
  std::snprintf(expected, sizeof expected, "result=1 status=%d lflag=%x stop=0\n", SIGINT, static_cast<unsigned>(ISIG));
  EXPECT_EQ(p.err(), expected);
}

TEST_F(CallunixTtyTest, AnEmptyCommandStartsAnInteractiveShell) {
  PtyProgram p;
  ASSERT_TRUE(start(p, 0, 0, ""));
  p.type("exit 4\n");  // read by the shell from the terminal
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_NE(p.err().find("result=0 status=4 "), std::string::npos) << p.err();
}

}  // namespace
