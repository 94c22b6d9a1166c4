// The IL monitor through the terminal adapter on a real terminal: the
// interpreter runs in a tmux pane, stops, shows the help page and resumes;
// the pane is then what it was before the stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"
#include "tools/ilasm/ilasm.h"

namespace {

constexpr const char* kPane = R"(
.library PANE 27
.program 203 PANE
        3
        2
        CURSOR AT
        DISPLAY LIT "first line"
        7
        10
        CURSOR AT
        DISPLAY LIT "second line"
        1
        ENTER A
stop:   NOP
        1
        ENTER A
        ESC
)";

// The offset of "stop" in hexadecimal.
std::string stop_byte() {
  const ilasm::Assembly a = ilasm::assemble(kPane);
  char text[8];
  std::snprintf(text, sizeof text, "%02X", a.libraries.at(0).programs.at(0).labels.at("stop").second);
  return text;
}

class MonitorTmuxTest : public testsupport::MokalRunTest {
 protected:
  void TearDown() override {
    (void)run(tmux() + " kill-server");
    MokalRunTest::TearDown();
  }

  std::string tmux() const {
    return "tmux -S " + sandbox_.path("tmux.sock") + " -f " + sandbox_.path("tmux.conf");
  }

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

  std::string pane() { return run(tmux() + " capture-pane -p -t mon"); }
  void keys(const std::string& k) { (void)run(tmux() + " send-keys -t mon " + k); }
  bool wait_pane(const std::string& text) {
    return testsupport::poll_until([&] { return pane().find(text) != std::string::npos; });
  }
};

TEST_F(MonitorTmuxTest, ThePaneAfterTheResumeIsThePaneBeforeTheStop) {
  if (::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  store(kPane);
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("tmux.conf"), "set -g default-terminal screen\n"
                                                                  "set -g status off\n"));
  const std::string command = "env -u KWE_SERVER -u OMT_TERM " + std::string(MOKAL_BINARY_DIR) +
                              "/interp/mokal -l PANE -P X -t 00-27-203-00-" + stop_byte() + " 2>" +
                              sandbox_.path("mokal.err") + "; sleep 600";
  ASSERT_EQ(::system((tmux() + " new-session -d -s mon -x 80 -y 24 \"" + command + "\"").c_str()), 0);
  ASSERT_TRUE(wait_pane("second line")) << pane();
  const std::string before = pane();
  keys("Enter");
  ASSERT_TRUE(wait_pane("Command:")) << pane() << testsupport::read_file(sandbox_.path("mokal.err"));
  keys("'?' Enter");
  ASSERT_TRUE(wait_pane("IL MONITOR COMMANDS")) << pane();
  ASSERT_TRUE(wait_pane("Command:")) << pane();
  keys("U Enter");
  std::string after;
  EXPECT_TRUE(testsupport::poll_until([&] { return (after = pane()) == before; }))
      << "before:\n" << before << "after:\n" << after;
  keys("Enter");
}

}  // namespace
