// The adapter on a real terminal: the terminal probe draws through it inside
// a tmux pane, and the pane's text is compared with the screen expected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/interp/term/term_probe_run.h"
#include "tests/support/sandbox.h"
#include "tests/support/poll.h"
#include "tests/support/tmux_session.h"

namespace {

class TmuxTest : public testsupport::SandboxTest {};

TEST_F(TmuxTest, ProbeDrawsTheRightScreenInAPane) {
  if (!testsupport::TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  testsupport::TmuxSession tmux(sandbox_);
  const std::string steps =
      "init dctl:5:1 cursor:2:0 putc:0e str0:@@A@@ putc:0f cursor:5:10 str0:HELLO "
      "cursor:6:10 'str0:second line' key";
  const std::string command = "env -u OMT_TERM -u OMT_GRAPHICS " + termtest::probe_path() + " " + steps +
                              " 2>" + sandbox_.path("probe.err");
  ASSERT_TRUE(tmux.start("probe", command));
  std::string shown;
  // The screen is checked as a whole once its last line is there.
  testsupport::poll_until([&] {
    shown = tmux.pane();
    return shown.find("second line") != std::string::npos;
  });
  std::string expected(2, '\n');
  expected += "--|--\n\n\n          HELLO\n          second line\n";
  expected += std::string(24 - 7, '\n');
  EXPECT_EQ(shown, expected);
  tmux.keys("k");
}

}  // namespace
