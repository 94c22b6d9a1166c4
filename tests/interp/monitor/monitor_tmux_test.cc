// The IL monitor through the terminal adapter on a real terminal: the
// interpreter runs in a tmux pane, stops, shows the help page and resumes;
// the pane is then what it was before the stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/tmux_session.h"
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

class MonitorTmuxTest : public testsupport::MokalRunTest {};

TEST_F(MonitorTmuxTest, ThePaneAfterTheResumeIsThePaneBeforeTheStop) {
  if (!testsupport::TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  store(kPane);
  testsupport::TmuxSession tmux(sandbox_);
  const auto wait_pane = [&](const std::string& text) {
    return testsupport::poll_until([&] { return tmux.pane().find(text) != std::string::npos; });
  };
  const std::string command = "env -u KWE_SERVER -u OMT_TERM " + std::string(MOKAL_BINARY_DIR) +
                              "/interp/mokal -l PANE -P X -t 00-27-203-00-" + stop_byte() + " 2>" +
                              sandbox_.path("mokal.err") + "; sleep 600";
  ASSERT_TRUE(tmux.start("mon", command));
  ASSERT_TRUE(wait_pane("second line")) << tmux.pane();
  const std::string before = tmux.pane();
  tmux.keys("Enter");
  ASSERT_TRUE(wait_pane("Command:")) << tmux.pane() << testsupport::read_file(sandbox_.path("mokal.err"));
  tmux.keys("'?' Enter");
  ASSERT_TRUE(wait_pane("IL MONITOR COMMANDS")) << tmux.pane();
  ASSERT_TRUE(wait_pane("Command:")) << tmux.pane();
  tmux.keys("U Enter");
  std::string after;
  EXPECT_TRUE(testsupport::poll_until([&] { return (after = tmux.pane()) == before; }))
      << "before:\n" << before << "after:\n" << after;
  tmux.keys("Enter");
}

}  // namespace
