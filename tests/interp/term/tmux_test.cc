// The adapter on a real terminal: the terminal probe draws through it inside
// a tmux pane, and the pane's text is compared with the screen expected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/interp/term/term_probe_run.h"
#include "tests/support/sandbox.h"
#include "tests/support/poll.h"

namespace {

class TmuxTest : public testsupport::SandboxTest {
 protected:
  void TearDown() override { (void)run(tmux() + " kill-server"); }

  std::string tmux() const { return "tmux -S " + sandbox_.path("tmux.sock") + " -f " + sandbox_.path("tmux.conf"); }

  static std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
      char chunk[4096];
      std::size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
      ::pclose(p);
    }
    return out;
  }

  std::string pane() { return run(tmux() + " capture-pane -p -t probe"); }

  // Starts the probe with steps in a pane of `rows` lines on the terminal
  // `terminal`, from the private entries when it starts with "mk-".
  void start_probe(const std::string& terminal, int rows, const std::string& steps) {
    ASSERT_TRUE(testsupport::write_file(sandbox_.path("tmux.conf"), "set -g default-terminal screen\n"
                                                                    "set -g status off\n"));
    std::string env = "env -u OMT_GRAPHICS OMT_TERM=" + terminal;
    if (terminal.starts_with("mk-")) env += std::string(" OMT_TERMINFO=") + OMT_TEST_TERMINFO;
    const std::string command = env + " OMT_ATTR=1 " + termtest::probe_path() + " " + steps + " 2>" +
                                sandbox_.path("probe.err");
    ASSERT_EQ(::system((tmux() + " new-session -d -s probe -x 80 -y " + std::to_string(rows) + " \"" + command +
                        "\"").c_str()),
              0);
  }
};

TEST_F(TmuxTest, ProbeDrawsTheRightScreenInAPane) {
  if (::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("tmux.conf"), "set -g default-terminal screen\n"
                                                                  "set -g status off\n"));
  const std::string steps =
      "init dctl:5:1 cursor:2:0 putc:0e str0:@@A@@ putc:0f cursor:5:10 str0:HELLO "
      "cursor:6:10 'str0:second line' key";
  const std::string command = "env -u OMT_TERM -u OMT_GRAPHICS " + termtest::probe_path() + " " + steps +
                              " 2>" + sandbox_.path("probe.err");
  ASSERT_EQ(::system((tmux() + " new-session -d -s probe -x 80 -y 24 \"" + command + "\"").c_str()), 0);
  std::string shown;
  // The screen is checked as a whole once its last line is there.
  testsupport::poll_until([&] {
    shown = pane();
    return shown.find("second line") != std::string::npos;
  });
  std::string expected(2, '\n');
  expected += "--|--\n\n\n          HELLO\n          second line\n";
  expected += std::string(24 - 7, '\n');
  EXPECT_EQ(shown, expected);
  (void)run(tmux() + " send-keys -t probe k");
}

// A line feed on the last row scrolls the screen up: the text written there
// moves up one row and what follows lands on the new last row, whether the
// scroll is the terminal's delete-line alone or, with a status line below
// row 23, the delete and insert pair that keeps that line in place.
TEST_F(TmuxTest, TextAfterAScrollAtTheLastRowIsShown) {
  if (::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* terminal;
    int rows;
  } cases[] = {{"mk-25", 25}, {"mk-test", 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    start_probe(c.terminal, c.rows, "init cursor:10:0 str0:TOP cursor:23:0 str0:BOTTOM putc:0a str0:NEWLAST key");
    std::string shown;
    const bool drawn = testsupport::poll_until([&] {
      shown = pane();
      return shown.find("NEWLAST") != std::string::npos;
    });
    std::string expected(9, '\n');
    expected += "TOP\n" + std::string(12, '\n') + "BOTTOM\n      NEWLAST\n";
    expected += std::string(static_cast<std::size_t>(c.rows - 24), '\n');
    EXPECT_TRUE(drawn) << shown;
    EXPECT_EQ(shown, expected);
    (void)run(tmux() + " kill-server");
  }
}

}  // namespace
