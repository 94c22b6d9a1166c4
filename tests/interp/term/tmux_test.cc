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

// A line feed on the last row scrolls the screen up: the text written there
// moves up one row and what follows lands on the new last row, whether the
// scroll is the terminal's delete-line alone or, with a status line below
// row 23, the delete and insert pair that keeps that line in place.
TEST_F(TmuxTest, TextAfterAScrollAtTheLastRowIsShown) {
  if (!testsupport::TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* terminal;
    int rows;
  } cases[] = {{"mk-25", 25}, {"mk-test", 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    testsupport::TmuxSession tmux(sandbox_);
    std::string env = std::string("env -u OMT_GRAPHICS OMT_TERM=") + c.terminal;
    env += std::string(" OMT_TERMINFO=") + OMT_TEST_TERMINFO;
    const std::string command = env + " OMT_ATTR=1 " + termtest::probe_path() +
                                " init cursor:10:0 str0:TOP cursor:23:0 str0:BOTTOM putc:0a str0:NEWLAST key 2>" +
                                sandbox_.path("probe.err");
    ASSERT_TRUE(tmux.start("probe", command, 80, c.rows));
    std::string shown;
    const bool drawn = testsupport::poll_until([&] {
      shown = tmux.pane();
      return shown.find("NEWLAST") != std::string::npos;
    });
    std::string expected(9, '\n');
    expected += "TOP\n" + std::string(12, '\n') + "BOTTOM\n      NEWLAST\n";
    expected += std::string(static_cast<std::size_t>(c.rows - 24), '\n');
    EXPECT_TRUE(drawn) << shown;
    EXPECT_EQ(shown, expected);
  }
}

}  // namespace
