// The demo program of `make run` on a real terminal: the interpreter runs it
// in a tmux pane, a name and a number are typed, and the pane must show the
// screen the program lays out, every line in its place, with the pane's
// title as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/tmux_session.h"

namespace {

class DemoPaneTest : public testsupport::MokalRunTest {
 protected:
  void TearDown() override { (void)run(tmux() + " kill-server"); }

  // A server of its own for each terminal: a server being killed may still
  // hold its socket.
  std::string tmux() const {
    return "tmux -S " + sandbox_.path(socket_) + " -f " + sandbox_.path("tmux.conf");
  }

  static std::string run(const std::string& command) { return testsupport::TmuxSession::run(command); }

  std::string pane() { return run(tmux() + " capture-pane -p -t demo"); }
  std::string title() { return run(tmux() + " display-message -p -t demo '#{pane_title}'"); }

  std::string socket_ = "tmux.sock";
};

// The screen as the program means it, one text per row; rows not named are
// empty.
std::string screen(int rows) {
  const char* lines[] = {"MOKAL runtime demo", "", "Your name: Ann", "A number:      21", "",
                         "Hello, Ann!", "Twice your number:       42", "", "Goodbye."};
  std::string s;
  for (int r = 0; r < rows; ++r) s += std::string(r < 9 ? lines[r] : "") + "\n";
  return s;
}

TEST_F(DemoPaneTest, TheDemoShowsEveryLineInPlace) {
  if (::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  store(testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/scripts/demo.il"));
  struct Case {
    const char* term;
    int cols, rows;
  } cases[] = {{"tmux-256color", 80, 24}, {"xterm", 100, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    socket_ = std::string("tmux-") + c.term + ".sock";
    ASSERT_TRUE(testsupport::write_file(sandbox_.path("tmux.conf"),
                                        std::string("set -g default-terminal ") + c.term +
                                            "\nset -g status off\n"));
    const std::string status_file = sandbox_.path("demo.status");
    std::remove(status_file.c_str());
    // The pane stays open after the run (until a key), showing what the
    // program left.
    const std::string command = "env -u KWE_SERVER " + std::string(MOKAL_BINARY_DIR) +
                                "/interp/mokal -l DEMO -P HELLO -N 1 2>" + sandbox_.path("demo.err") +
                                "; echo $? >" + status_file + "; read end";
    ASSERT_EQ(::system((tmux() + " new-session -d -s demo -x " + std::to_string(c.cols) + " -y " +
                        std::to_string(c.rows) + " '" + command + "'")
                           .c_str()),
              0);
    (void)run(tmux() + " select-pane -t demo -T 'before the demo'");
    ASSERT_TRUE(testsupport::poll_until([&] { return pane().find("Your name:") != std::string::npos; }))
        << pane();
    (void)run(tmux() + " send-keys -t demo Ann Enter");
    ASSERT_TRUE(testsupport::poll_until([&] { return pane().find("Your name: Ann") != std::string::npos; }))
        << pane();
    (void)run(tmux() + " send-keys -t demo 21 Enter");
    ASSERT_TRUE(testsupport::poll_until([&] { return !testsupport::read_file(status_file).empty(); }))
        << pane();
    EXPECT_EQ(testsupport::read_file(status_file), "0\n") << testsupport::read_file(sandbox_.path("demo.err"));
    EXPECT_EQ(pane(), screen(c.rows));
    EXPECT_EQ(title(), "before the demo\n");
    (void)run(tmux() + " kill-server");
  }
  EXPECT_EQ(log(), "");
}

// ESC typed at the first field ends the run with the cursor above the
// number's label: through the adapter the run still ends on a fresh line
// below the screen, and the shell's next line overwrites nothing.
TEST_F(DemoPaneTest, AfterAnEscEndTheShellWritesBelowTheScreen) {
  if (::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  store(testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/scripts/demo.il"));
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("tmux.conf"), "set -g default-terminal xterm\nset -g status off\n"));
  const std::string command = "env -u KWE_SERVER " + std::string(MOKAL_BINARY_DIR) +
                              "/interp/mokal -l DEMO -P HELLO -N 1 2>" + sandbox_.path("demo.err") +
                              "; echo rc=$?; read end";
  ASSERT_EQ(::system((tmux() + " new-session -d -s demo -x 80 -y 24 '" + command + "'").c_str()), 0);
  ASSERT_TRUE(testsupport::poll_until([&] { return pane().find("A number:") != std::string::npos; })) << pane();
  (void)run(tmux() + " send-keys -t demo Escape");
  ASSERT_TRUE(testsupport::poll_until([&] { return pane().find("rc=") != std::string::npos; })) << pane();
  EXPECT_EQ(pane(), "MOKAL runtime demo\n\nYour name:\nA number:\nrc=0\n" + std::string(19, '\n'));
  (void)run(tmux() + " send-keys -t demo Enter");
  EXPECT_EQ(log(), "");
}

}  // namespace
