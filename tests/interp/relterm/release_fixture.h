// Fixture for the RELEASE TERMINAL runs: mokal started the usual way on the
// sandbox's data tree with the real user-number server (MokalRunTest), and
// this process a subreaper, so that the detached child becomes its child:
// the tests find it among their children, read /proc, see its exit, and
// end it when a test fails. What each process showed after the statement
// is read back from its output as text.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"

namespace reltermtest {

using testsupport::read_file;

// After the statement a process shows STATUS and USER and a mark: "e" when
// it went on, "f" when the statement failed (the label fail).
constexpr const char* kShowAfter =
    "        DISPLAY LIT \"S=\"\n        SYSVAR STATUS\n        DISPLAY FMT 0 3.0\n"
    "        DISPLAY LIT \"U=\"\n        SYSVAR USER\n        DISPLAY FMT 0 3.0\n"
    "        DISPLAY LIT \"e\"\n        ESC\n"
    "fail:   DISPLAY LIT \"S=\"\n        SYSVAR STATUS\n        DISPLAY FMT 0 3.0\n"
    "        DISPLAY LIT \"f\"\n        ESC\n";

// What one process showed with kShowAfter.
struct After {
  bool went_on = false;  // the mark "e" (else "f", the statement failed)
  int status = -1;
  int user = -1;
};

// A process's output as text: control sequences, attribute bits and blanks
// dropped, so a reading does not depend on how the screen was written out.
inline std::string plain(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = static_cast<char>(out[i] & 0x7F);
    if (c == '\x1b') {
      while (i + 1 < out.size() && !std::isalpha(static_cast<unsigned char>(out[i + 1] & 0x7F))) ++i;
      ++i;
      continue;
    }
    if (c != ' ' && c != '\n' && c != '\r') text += c;
  }
  return text;
}

// What one process showed with kShowAfter, read from its output.
inline std::optional<After> after(const std::string& out) {
  const std::string text = plain(out);
  std::smatch m;
  if (std::regex_search(text, m, std::regex("S=(\\d+)U=(\\d+)e")))
    return After{true, std::stoi(m[1]), std::stoi(m[2])};
  if (std::regex_search(text, m, std::regex("S=(\\d+)f"))) return After{false, std::stoi(m[1]), -1};
  return std::nullopt;
}

// Fields of /proc/<pid>/stat after the command name: [0] is the state,
// [1] the parent, [16] the nice value. Empty when the process is gone.
inline std::vector<std::string> stat_fields(pid_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = text.rfind(')');
  std::vector<std::string> fields;
  if (end == std::string::npos) return fields;
  std::istringstream in(text.substr(end + 1));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// The processes whose parent is `parent`, with their state letters.
inline std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::vector<std::string> f = stat_fields(pid);
    if (f.size() >= 2 && std::stoi(f[1]) == parent) found.emplace_back(pid, f[0]);
  }
  return found;
}

class ReleaseTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    // Adopted processes that ended (a child that gave up) are reaped.
    for (const auto& [pid, state] : children_of(::getpid()))
      if (state == "Z") ::waitpid(pid, nullptr, WNOHANG);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    MokalRunTest::TearDown();
  }

  std::string background() const { return sandbox_.path("background.out"); }

  // An adopted mokal other than `terminal` that is still running.
  static pid_t adopted_mokal(pid_t terminal) {
    for (const auto& [pid, state] : children_of(::getpid())) {
      if (pid == terminal || state == "Z") continue;
      if (read_file("/proc/" + std::to_string(pid) + "/comm").rfind("mokal", 0) == 0) return pid;
    }
    return -1;
  }

  // Waits until the detached child of `terminal` runs: its pid (also kept
  // for TearDown), -1 when none came.
  pid_t await_child(pid_t terminal) {
    EXPECT_TRUE(testsupport::poll_until([&] { return (child_ = adopted_mokal(terminal)) > 0; }))
        << "no detached child: " << read_file(mokal_out()) << log();
    return child_;
  }

  // Waits for the detached child's end: its exit status as wait_child.
  int finish_child() {
    const int status = testsupport::wait_child(child_, 120000);
    child_ = -1;
    return status;
  }

  pid_t child_ = -1;
};

}  // namespace reltermtest
