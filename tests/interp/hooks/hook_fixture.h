// Fixture for the hook-server tests: a fresh machine in a sandbox whose KWE
// root has a servers folder with the stand-in server (tests/support/bin/
// hookstand.cc) linked under the names a test asks for; system routine -4
// run from an assembled IL program; the stand-in's scripts and logs.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/services.h"
#include "interp/hooks/hook_servers.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"

namespace hooktest {

inline std::string stand_in() { return std::string(MOKAL_BINARY_DIR) + "/tests/support/hookstand"; }

class HookTest : public spinetest::SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    // As the interpreter: a write to a server that went away fails.
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directory(servers());
    load(".program 1\n        FIELD 1 #-4\n        GOSUB\n        ESC\n", 2, 5);
  }
  void TearDown() override {
    interp::core::chooks_shutdown();
    SpineTest::TearDown();
  }

  std::string servers() const { return sandbox_.kwe() + "/servers"; }
  // The stand-in under name in the servers folder.
  void install(const std::string& name) const {
    std::filesystem::create_symlink(stand_in(), servers() + "/" + name);
  }
  void script(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(testsupport::write_file(servers() + "/" + name + ".script", text));
  }
  std::string server_log(const std::string& name) const {
    return testsupport::read_file(sandbox_.kwe() + "/log/" + name + ".log");
  }
  std::vector<std::string> log_lines(const std::string& name) const {
    std::vector<std::string> lines;
    const std::string text = server_log(name);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  // Waits until the server's log holds line.
  bool logged(const std::string& name, const std::string& line) const {
    return testsupport::poll_until([&] {
      for (const std::string& l : log_lines(name))
        if (l == line) return true;
      return false;
    });
  }

  // System routine -4 with F0, F1 and (when given) A: STATUS.
  int hook(int f0, int f1 = 0, const char* name = nullptr) {
    using namespace interp::core;
    page().flag[0] = static_cast<std::uint8_t>(f0);
    page().flag[1] = static_cast<std::uint8_t>(f1);
    if (name != nullptr) str_to_hibit(name, page().a, 40);
    EXPECT_TRUE(seg_cache_alloc());
    g_machine.sp = 0;
    g_machine.gsp = 0;
    run(2, 5, 1);
    return page().status;
  }
  int open(const char* name) { return hook(0, 0, name); }
  int call(int index) { return hook(1, index); }
  int close(int index) { return hook(2, index); }
};

}  // namespace hooktest
