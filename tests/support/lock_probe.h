// A second process for lock tests. Byte-range locks never conflict inside one
// process, so whatever a test wants to see of its own locks it must ask from
// another process: a Child runs a body in a fork and exchanges small integers
// with the test through two pipes, with time-outs, so a test can show that
// the child is blocked and when it gets going again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

class Child {
 public:
  // The child's side of the pipes.
  class Link {
   public:
    void send(int value);
    // The next value from the test; nullopt when the test went away.
    std::optional<int> receive();

   private:
    friend class Child;
    int in_ = -1;
    int out_ = -1;
  };

  // Runs body(link) in a fork; the child exits 0 afterwards, 1 when a gtest
  // expectation failed in it (failures the test had before the fork do not
  // count).
  template <typename Body>
  explicit Child(Body body) {
    start();
    if (pid_ == 0) {
      body(link_);
      finish_child();
    }
  }
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(int value);
  // The next value from the child, or nullopt when none came within
  // timeout_ms (or the child ended).
  std::optional<int> receive(int timeout_ms = 10000);
  // Exit status (128 + signal when killed).
  int join();
  pid_t pid() const { return pid_; }

 private:
  void start();
  [[noreturn]] void finish_child();

  pid_t pid_ = -1;
  int failures_at_fork_ = 0;
  Link link_;
  int in_ = -1;
  int out_ = -1;
  bool joined_ = false;
};

// A lock of another process on a file as a third process sees it.
struct SeenLock {
  bool found = false;
  char kind = '-';       // 'r' shared, 'w' exclusive
  std::int64_t start = 0;
  std::int64_t length = 0;  // 0: to the end of the file
  pid_t pid = 0;
  friend bool operator==(const SeenLock&, const SeenLock&) = default;
};
// Asks, from a fresh process with its own descriptor, for a lock that would
// refuse an exclusive lock of [start, start + length).
SeenLock lock_seen_from_outside(const std::string& path, std::int64_t start, std::int64_t length);

// Whether process `pid` is blocked waiting for a byte-range lock now, as
// the host lists it (a "->" line of /proc/locks).
bool is_lock_waiter(pid_t pid);
// Waits until process `pid` is blocked waiting for a record lock
// (is_lock_waiter); false after a generous limit. Shows a waiter without
// guessing how long it needs to get there.
bool await_lock_waiter(pid_t pid);

}  // namespace testsupport
