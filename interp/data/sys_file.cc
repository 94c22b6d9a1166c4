/*
 * Thin wrappers that put the same two steps around each host call: first the fault check, which
 * can make the call fail before it reaches the host, then the call itself, repeated on EINTR.
 * Apart from sys_write_all they pass short counts through, so callers compare the result with the
 * length they asked for.
 */
#include "interp/data/sys_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "interp/data/sys_restart.h"
#include "vurn/host/sys_io.h"

namespace interp::data {

int sys_open(const char* path, int flags, mode_t mode) {
  if (vurn::sys_fault_due()) return -1;
  // Outside the data tree: callers open host files of their own.
  return restart_on_eintr([&] { return ::open(path, flags, mode); });
}

int sys_close(int fd) {
  (void)vurn::sys_fault_due();  // counted; a close cannot be made to fail usefully
  return ::close(fd);
}

ssize_t sys_read(int fd, void* buffer, std::size_t length) {
  if (vurn::sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::read(fd, buffer, length); });
}

ssize_t sys_write_all(int fd, const void* buffer, std::size_t length) {
  if (vurn::sys_fault_due()) return -1;
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    // Each round writes only what is left: if 60 of 100 bytes went out, the next call starts at
    // byte 60 with length 40.
    const ssize_t put = restart_on_eintr([&] { return ::write(fd, bytes + done, length - done); });
    if (put < 0) return -1;
    // Without this a write that returns 0 would keep the loop going forever.
    if (put == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

ssize_t sys_pwrite(int fd, const void* buffer, std::size_t length, off_t offset) {
  if (vurn::sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::pwrite(fd, buffer, length, offset); });
}

int sys_ftruncate(int fd, off_t length) {
  if (vurn::sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::ftruncate(fd, length); });
}

int sys_lockf(int fd, int command) {
  if (vurn::sys_fault_due()) return -1;
  // Length 0 reaches from the current offset to the end of the file, including bytes added later.
  return restart_on_eintr([&] { return ::lockf(fd, command, 0); });
}

int sys_setlk(int fd, const struct flock& lock) {
  if (vurn::sys_fault_due()) return -1;
  // F_SETLK does not wait: a conflicting lock comes back at once as -1.
  return restart_on_eintr([&] { return ::fcntl(fd, F_SETLK, &lock); });
}

pid_t sys_waitpid(pid_t pid, int* status, int options) {
  if (vurn::sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::waitpid(pid, status, options); });
}

}  // namespace interp::data
