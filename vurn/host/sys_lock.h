// Byte-range lock wrappers (fcntl record locks) of the library. A range is
// [start, start + length); length 0 reaches to the end of the file, however
// far it grows. All ranges are absolute file bytes: nothing here reads or
// moves the descriptor's file offset.
//
// These locks belong to the process and the file: a process never conflicts
// with itself, a lock it takes over its own lock replaces that part, and
// closing ANY descriptor of the file drops all of the process's locks on it.
// So the engine opens each element file once per process and shares that
// descriptor between channels (chan_share.h).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>

namespace vurn {

enum class LockKind : short {
  kRead = F_RDLCK,   // shared
  kWrite = F_WRLCK,  // exclusive
  kUnlock = F_UNLCK,
};

// Without waiting: false with errno EAGAIN or EACCES when another process
// holds a conflicting lock, other errno values for host errors.
[[nodiscard]] bool sys_lock_try(int fd, LockKind kind, std::int64_t start, std::int64_t length);
// Waiting: repeated while interrupted by a signal. A deadlock the host finds
// (EDEADLK) is reported, not retried: waiting again would spin.
[[nodiscard]] bool sys_lock_wait(int fd, LockKind kind, std::int64_t start, std::int64_t length);

// lockf(3) of `command` (F_LOCK, F_TLOCK, F_ULOCK, F_TEST) from the file
// offset of `fd` to the end of the file, however far it grows; repeated
// while interrupted. False with errno (EACCES or EAGAIN: another process
// holds it, for F_TLOCK).
[[nodiscard]] bool sys_lockf(int fd, int command);

// A lock of another process found by sys_lock_query.
struct LockHolder {
  bool found = false;
  LockKind kind = LockKind::kUnlock;
  std::int64_t start = 0;
  std::int64_t length = 0;  // 0: to the end of the file
  pid_t pid = 0;
};

// Asks the host for a lock of another process that would refuse `kind` over
// the range (one of them when there are several). Read locks of others are
// seen by asking with kWrite. False with errno on a host error.
// Waits for a lock of the whole file (a shared table's lock file); repeated
// while interrupted. Not a fault point of the seam: its counts are those of
// the element file calls.
[[nodiscard]] bool sys_lock_whole_file(int fd, LockKind kind);
[[nodiscard]] bool sys_lock_query(int fd, LockKind kind, std::int64_t start, std::int64_t length,
                                  LockHolder& out);

}  // namespace vurn
