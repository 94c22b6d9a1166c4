/*
 * Takes, waits for, frees and queries record locks. The fcntl wrappers build their struct flock
 * with make_flock; since LockKind's values are the host's own lock types, a cast converts them in
 * both directions.
 */
#include "vurn/host/sys_lock.h"

#include <unistd.h>

#include <cerrno>

#include "vurn/host/restart.h"
#include "vurn/host/sys_io.h"

namespace vurn {
namespace {

struct flock make_flock(LockKind kind, std::int64_t start, std::int64_t length) {
  struct flock fl {};
  fl.l_type = static_cast<short>(kind);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  return fl;
}

}  // namespace

bool sys_lock_try(int fd, LockKind kind, std::int64_t start, std::int64_t length) {
  if (sys_fault_due()) return false;
  struct flock fl = make_flock(kind, start, length);
  const int rc = restart_on_eintr([&] { return ::fcntl(fd, F_SETLK, &fl); });
  return rc == 0;
}

bool sys_lock_wait(int fd, LockKind kind, std::int64_t start, std::int64_t length) {
  if (sys_fault_due()) return false;
  struct flock fl = make_flock(kind, start, length);
  const int rc = restart_on_eintr([&] { return ::fcntl(fd, F_SETLKW, &fl); });
  return rc == 0;
}

bool sys_lockf(int fd, int command) {
  if (sys_fault_due()) return false;
  return restart_on_eintr([&] { return ::lockf(fd, command, 0); }) == 0;
}

bool sys_lock_whole_file(int fd, LockKind kind) {
  struct flock fl = make_flock(kind, 0, 0);
  return restart_on_eintr([&] { return ::fcntl(fd, F_SETLKW, &fl); }) == 0;
}

bool sys_lock_query(int fd, LockKind kind, std::int64_t start, std::int64_t length,
                    LockHolder& out) {
  // Cleared before the first return, so a failed query cannot leave an earlier holder in `out`.
  out = LockHolder{};
  if (sys_fault_due()) return false;
  struct flock fl = make_flock(kind, start, length);
  const int rc = restart_on_eintr([&] { return ::fcntl(fd, F_GETLK, &fl); });
  if (rc != 0) return false;
  // F_GETLK overwrites fl: l_type becomes F_UNLCK when nothing conflicts, otherwise fl describes
  // one conflicting lock, whose kind and range may differ from those asked about. True with found
  // still false therefore means that the range is free.
  if (fl.l_type == F_UNLCK) return true;
  out.found = true;
  out.kind = static_cast<LockKind>(fl.l_type);
  out.start = fl.l_start;
  out.length = fl.l_len;
  out.pid = fl.l_pid;
  return true;
}

}  // namespace vurn
