// Fixture for the communication-line tests: the sandbox's KWE root with its
// comm/ folder and the stand-ins of the administrator (bin/wirehall) and of
// the line programs (bin/synclane, bin/driftlane), helpers that choose what
// the stand-ins answer and read back what they received, and a look at the
// message queues of the test's IPC namespace.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interp/comm/comm_admin.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"

namespace commtest {

inline std::string stand_in(const char* program) {
  return std::string(MOKAL_BINARY_DIR) + "/tests/support/" + program;
}

// The comm folder and the three programs under the sandbox's KWE root;
// every wait of the administrator exchange bounded by `wait_s`.
inline void install_comm(const testsupport::Sandbox& sandbox, int wait_s) {
  std::filesystem::create_directory(sandbox.kwe() + "/comm");
  std::filesystem::create_symlink(stand_in("wirehall"), sandbox.kwe() + "/bin/wirehall");
  std::filesystem::create_symlink(stand_in("linelane"), sandbox.kwe() + "/bin/synclane");
  std::filesystem::create_symlink(stand_in("linelane"), sandbox.kwe() + "/bin/driftlane");
  ::setenv(interp::comm::kWaitVariable, std::to_string(wait_s).c_str(), 1);
}

// A message a line stand-in received.
struct LaneMessage {
  pid_t lane = 0;
  long type = 0;
  std::string text;
  int command() const { return text.empty() ? -1 : static_cast<std::uint8_t>(text[0]); }
};

// Configuration bytes with line type `type` and bytes set at offsets.
inline std::string line_config(int type, std::vector<std::pair<int, int>> bytes = {}) {
  std::string c(256, '\0');
  c[1] = static_cast<char>(type);
  for (auto [at, value] : bytes) c[at] = static_cast<char>(value);
  return c;
}

// Lower-case hex of bytes.
inline std::string hex(const std::string& bytes) {
  std::string h;
  char t[4];
  for (unsigned char c : bytes) {
    std::snprintf(t, sizeof t, "%02x", c);
    h += t;
  }
  return h;
}

// What the stand-ins did and are told, under one KWE root.
class CommPeers {
 public:
  explicit CommPeers(std::string kwe) : kwe_(std::move(kwe)) {}

  // The administrator's answers: script lines (see tests/support/bin/wirehall.cc).
  void admin_script(const std::string& text) const { write(kwe_ + "/comm/wirehall.script", text); }
  // The configuration it gives every line, or the line `name`.
  void admin_config(const std::string& bytes, const std::string& name = "") const {
    write(kwe_ + "/comm/wirehall.config" + (name.empty() ? "" : "." + name), bytes);
  }
  // A line program's answers (see tests/support/bin/linelane.cc).
  void lane_script(const char* program, const std::string& text) const {
    write(kwe_ + "/comm/" + program + ".script", text);
  }

  // The requests the administrator received, 284 bytes each.
  std::vector<std::string> admin_requests() const {
    const std::string all = testsupport::read_file(kwe_ + "/log/wirehall.requests");
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 284 <= all.size(); at += 284) out.push_back(all.substr(at, 284));
    return out;
  }
  // The commands of those requests, in order.
  std::string admin_commands() const {
    std::string c;
    for (const std::string& r : admin_requests()) c += r[4];
    return c;
  }

  std::vector<LaneMessage> lane_messages(const char* program) const {
    const std::string all = testsupport::read_file(kwe_ + "/log/" + program + ".received");
    std::vector<LaneMessage> out;
    std::size_t at = 0;
    while (at + 16 <= all.size()) {
      std::uint32_t pid = 0, length = 0;
      LaneMessage m;
      std::memcpy(&pid, all.data() + at, 4);
      std::memcpy(&length, all.data() + at + 4, 4);
      std::memcpy(&m.type, all.data() + at + 8, 8);
      m.lane = static_cast<pid_t>(pid);
      m.text = all.substr(at + 16, length);
      out.push_back(m);
      at += 16 + length;
    }
    return out;
  }
  // The command lines the line programs were started with.
  std::string lane_args() const { return testsupport::read_file(kwe_ + "/log/lanes.args"); }

  // Starts the administrator and waits until it holds its lock; its pid.
  pid_t start_admin() {
    admin_ = ::fork();
    if (admin_ == 0) {
      const std::string program = kwe_ + "/bin/wirehall";
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_TRUE(testsupport::poll_until([this] { return admin_locked(); }));
    return admin_;
  }
  // Whether an administrator holds the lock file.
  bool admin_locked() const {
    const int fd = ::open((kwe_ + "/comm/DAdminrunning").c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
  }
  // Ends the administrator that runs (started here or by the code under
  // test), by the pid it wrote into its lock file.
  void stop_admin() {
    std::ifstream in(kwe_ + "/comm/DAdminrunning");
    pid_t pid = 0;
    if (in >> pid && pid > 0) {
      ::kill(pid, SIGTERM);
      // Reaped when it is a child of this process.
      testsupport::poll_until([pid] {
        int status;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      });
    }
    std::filesystem::remove(kwe_ + "/comm/DAdminrunning");
    admin_ = 0;
  }

 private:
  static void write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(testsupport::write_file(path, bytes)) << path;
  }
  std::string kwe_;
  pid_t admin_ = 0;
};

// The message queues of the test's IPC namespace: id and mode.
struct Queue {
  int id = 0;
  unsigned mode = 0;
};
inline std::vector<Queue> message_queues() {
  std::ifstream in("/proc/sysvipc/msg");
  std::string line;
  std::getline(in, line);
  std::vector<Queue> out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long key;
    Queue q;
    std::string perms;
    fields >> key >> q.id >> perms;
    if (!fields) continue;
    q.mode = static_cast<unsigned>(std::stoul(perms, nullptr, 8)) & 0777;
    out.push_back(q);
  }
  return out;
}

}  // namespace commtest
