// The real user-number server for tests: started from the build tree inside
// the test's sandbox and IPC namespace, its standard error kept in a file;
// plus helpers to run test code in forked child processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"

namespace testsupport {

inline std::string tallyd_path() { return std::string(MOKAL_BINARY_DIR) + "/tallyd/tallyd"; }

inline void sleep_ms(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1'000'000};
  while (::nanosleep(&pause, &pause) == -1) {
  }
}

// Runs `body` in a forked child, whose exit status is its result. The child
// never returns into the test framework.
inline pid_t run_in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int status = body();
    std::fflush(nullptr);
    ::_exit(status);
  }
  return pid;
}

// Waits for a child: its exit status, 128 + the signal that ended it, or -1
// after `timeout_ms` (the child is then killed).
inline int wait_child(pid_t pid, long timeout_ms = 30000) {
  if (pid <= 0) return -1;
  for (long waited = 0;; waited += 5) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done == -1) return -1;
    if (waited >= timeout_ms) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    sleep_ms(5);
  }
}

// Environment settings for a started program: name, value ("" unsets).
using EnvList = std::vector<std::pair<std::string, std::string>>;

// Starts tallyd with `args`; stdout and stderr go to the files given.
inline pid_t spawn_tallyd(const std::vector<std::string>& args, const EnvList& env,
                          const std::string& out_file, const std::string& err_file) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value.empty())
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<std::string> words{tallyd_path()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

struct ProgramResult {
  int status = -1;  // as wait_child
  std::string out;
  std::string err;
};

// Runs tallyd to its end.
inline ProgramResult run_tallyd(const Sandbox& sandbox, const std::vector<std::string>& args,
                                const EnvList& env = {}) {
  static int runs = 0;
  const std::string base = sandbox.path("tallyd-run" + std::to_string(++runs));
  ProgramResult result;
  result.status = wait_child(spawn_tallyd(args, env, base + ".out", base + ".err"));
  result.out = read_file(base + ".out");
  result.err = read_file(base + ".err");
  return result;
}

// A running server, stopped with SIGTERM when the object goes.
class TallydServer {
 public:
  explicit TallydServer(const Sandbox& sandbox, const std::vector<std::string>& args = {},
                        const EnvList& env = {})
      : err_file_(sandbox.path("tallyd-" + std::to_string(++count()) + ".err")) {
    pid_ = spawn_tallyd(args, env, err_file_, err_file_);
  }
  ~TallydServer() {
    if (pid_ > 0) stop();
  }
  TallydServer(const TallydServer&) = delete;
  TallydServer& operator=(const TallydServer&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the server has made its last IPC object (the semaphore);
  // false when it ended or took too long.
  bool ready(long timeout_ms = 60000) {
    for (long waited = 0; waited < timeout_ms; waited += 5) {
      if (::semget(0x01474747, 0, 0) != -1) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      sleep_ms(5);
    }
    return false;
  }

  // Sends `sig` and waits: the exit status, or as wait_child.
  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;  // never kill(-1, ...)
    ::kill(pid_, sig);
    return wait();
  }

  int wait(long timeout_ms = 15000) {
    if (pid_ <= 0) return -1;
    const int status = wait_child(pid_, timeout_ms);
    pid_ = -1;
    return status;
  }

  // The process was reaped elsewhere: nothing left to stop.
  void forget() { pid_ = -1; }

  // What the server has written to stderr so far.
  std::string log() const { return read_file(err_file_); }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  std::string err_file_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
