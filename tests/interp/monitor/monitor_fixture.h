// Fixture for in-process tests of the IL monitor: the machine of the core's
// spine fixture with a program served from memory, the monitor's state
// fresh, and a terminal made of a pipe of typed keys on descriptor 0 and a
// file taking what descriptor 1 gets, read back through the adapter's
// screen model.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "interp/core/monitor_hooks.h"
#include "interp/core/term_port.h"
#include "interp/monitor/monitor.h"
#include "interp/term/omt_screen.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "tests/interp/core/spine_fixture.h"

namespace monitortest {

// Runs fn with keys typed on descriptor 0 (a pipe that ends after them)
// and descriptor 1 into the file at out_path; what the terminal got.
template <typename Fn>
std::string capture_terminal(const std::string& out_path, const std::string& keys, Fn fn) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(::write(pipe_fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  ::close(pipe_fds[1]);
  const int saved_in = ::dup(0), saved_out = ::dup(1);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(pipe_fds[0], 0);
  ::dup2(out, 1);
  ::close(pipe_fds[0]);
  ::close(out);
  for (int p = 0; p < interp::term::kPortCount; ++p) interp::term::port_init(p, p % 2);
  fn();
  interp::core::out_flush();
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  return testsupport::read_file(out_path);
}

// The 24 x 80 screen bytes draw on a t630.
inline std::unique_ptr<interp::term::OmtScreen> screen_of(const std::string& bytes) {
  auto s = std::make_unique<interp::term::OmtScreen>();
  s->active = true;  // line drawing read as the adapter draws it
  s->feed(bytes);
  return s;
}

// Compares a screen's text and attribute planes with golden/<name>.screen;
// with MOKAL_UPDATE_GOLDEN set, writes what it saw instead.
inline void expect_golden(const interp::term::OmtScreen& s, const std::string& name) {
  const std::string path = std::string(MOKAL_SOURCE_DIR) + "/tests/interp/monitor/golden/" + name + ".screen";
  const std::string seen = s.dump_text() + "\n" + s.dump_attrs();
  if (std::getenv("MOKAL_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(testsupport::write_file(path, seen));
    return;
  }
  EXPECT_EQ(seen, testsupport::read_file(path)) << name;
}

// Bytes as they go to a terminal port: bit 7 on every byte.
inline std::string wire(const std::string& text) {
  std::string w = text;
  for (char& c : w) c = static_cast<char>(c | 0x80);
  return w;
}

class MonitorTest : public spinetest::SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    interp::core::g_settings.server_mode = false;  // the monitor reads its keys
    reset_monitor();
  }

  void TearDown() override {
    reset_monitor();
    SpineTest::TearDown();
  }

  static void reset_monitor() {
    using namespace interp;
    core::g_ilmon_loaded = 0;
    monitor::g_ilmon = {};
    monitor::g_ilmon.goto_pvol = -1;
    term::g_term.port = term::kPortUser;
  }

  // Runs fn with keys typed on descriptor 0 and descriptor 1 into a file;
  // what the terminal got.
  template <typename Fn>
  std::string on_terminal(const std::string& keys, Fn fn) {
    return capture_terminal(sandbox_.path("terminal"), keys, fn);
  }

  // The screen as the last stop showed it: the bytes before the end of the
  // stop, which on a t630 erases the status line (home, ESC I).
  static std::unique_ptr<interp::term::OmtScreen> stopped_screen(const std::string& bytes) {
    return screen_of(bytes.substr(0, bytes.rfind(wire("\x1bH\x1bI"))));
  }

  // How often the monitor stopped: its status lines.
  static int stops_in(const std::string& bytes) {
    const std::string mark = wire("Command:");
    int n = 0;
    for (std::size_t at = bytes.find(mark); at != std::string::npos; at = bytes.find(mark, at + 1)) ++n;
    return n;
  }
};

}  // namespace monitortest
