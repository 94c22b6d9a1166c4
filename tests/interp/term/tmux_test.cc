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

}  // namespace
