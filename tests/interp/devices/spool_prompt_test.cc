// A spool printer on a pty through the terminal adapter: the file name is
// typed on the adapter's status line and reaches the spool command as one
// argument that no shell interprets; ESC cancels the assignment.
#include <unistd.h>

#include <string>

#include "tests/support/mokal_run_fixture.h"
#include "tests/support/printers.h"
#include "tests/support/pty_program.h"

namespace {

using testsupport::read_file;

class SpoolPromptTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    store(R"(
.library PRN 1
.program 203 X
        ASSIGN DEVICE 7, failed
        DEVICE ON
        DISPLAY LIT "spooled text"
        NL
        DEVICE OFF
        RELEASE DEVICE
        DISPLAY LIT "ASSIGNED"
        ESC
failed: SYSVAR STATUS
        3
        IF = cancelled
        DISPLAY LIT "FAILED"
        ESC
cancelled: DISPLAY LIT "CANCELLED"
        ESC
)");
    const std::string script = sandbox_.path("spool.sh");
    ASSERT_TRUE(testsupport::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + sandbox_.path("args") +
                                                    "'\ncat > '" + sandbox_.path("spooled") + "'\n"));
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    ASSERT_TRUE(testsupport::write_printers(sandbox_, "7 S \"" + script + "\" \"File name: \"\n"));
  }

  // Starts the program on a 25-line terminal whose last line is the
  // adapter's status line; waits for the prompt.
  bool start(testsupport::PtyProgram& p) {
    testsupport::PtyOptions options;
    options.unset_env = {"KWE_SERVER", "OMT_TERM", "OMT_STATUSTYPE"};
    options.env = {{"TERM", "mk-25"}, {"OMT_TERMINFO", OMT_TEST_TERMINFO}};
    options.rows = 25;
    return p.start({std::string(MOKAL_BINARY_DIR) + "/interp/mokal", "-l", "PRN", "-P", "X"}, options) &&
           p.wait_for(status_line("File name: _"));
  }
  // The status line as the adapter draws it on this terminal.
  static std::string status_line(const std::string& text) {
    return "\x1b[25;2H\x1b[m\x1b[7m" + text + std::string(78 - text.size(), ' ');
  }
};

TEST_F(SpoolPromptTest, TheTypedNameIsOneArgumentThatNothingInterprets) {
  testsupport::PtyProgram p;
  ASSERT_TRUE(start(p));
  const std::string name = "a b \"q\" ';' $(touch " + sandbox_.path("ran") + ")";
  p.type("x\b" + name);
  ASSERT_TRUE(p.wait_for(status_line("File name: " + name + "_"))) << p.out();
  p.type("\r");
  ASSERT_TRUE(p.wait_for("ASSIGNED")) << p.out();
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(read_file(sandbox_.path("args")), "1\n" + name + "\n");
  EXPECT_EQ(read_file(sandbox_.path("spooled")), "spooled text\r\n");
  EXPECT_EQ(::access(sandbox_.path("ran").c_str(), F_OK), -1);
  EXPECT_NE(p.out().find("\x1b[25;2H\x1b[m" + std::string(78, ' ')), std::string::npos);  // taken off
}

// A name longer than the line shows its end behind '<'; ESC cancels with
// STATUS 3 and runs nothing.
TEST_F(SpoolPromptTest, ALongNameScrollsAndEscapeCancels) {
  testsupport::PtyProgram p;
  ASSERT_TRUE(start(p));
  std::string name;
  for (int i = 0; i < 7; ++i) name += std::to_string(i) + "123456789";
  p.type(name);
  // 11 of the prompt, 70 typed and the cursor: the last 66 behind '<'.
  ASSERT_TRUE(p.wait_for(status_line("File name: <" + name.substr(70 - 65) + "_"))) << p.out();
  p.type("\x1b");
  ASSERT_TRUE(p.wait_for("CANCELLED")) << p.out();
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(::access(sandbox_.path("args").c_str(), F_OK), -1);
}

}  // namespace
