// System call wrappers for files and children, for the interpreter's data
// part and the server: each repeats its call while a signal interrupts it
// (sys_restart.h), so callers see only real failures (-1 with errno). Each
// first passes the library's fault seam (vurn/host/sys_io.h), so a test
// counts the interpreter's host calls with the library's and can kill or
// fail the program at any one of them.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

namespace interp::data {

[[nodiscard]] int sys_open(const char* path, int flags, mode_t mode = 0);
// Not repeated after EINTR (the descriptor may be gone); the result is for
// callers that report it.
int sys_close(int fd);
[[nodiscard]] ssize_t sys_read(int fd, void* buffer, std::size_t length);
// The whole buffer, repeated after partial writes; a write that makes no
// progress fails with ENOSPC. `length` or -1.
[[nodiscard]] ssize_t sys_write_all(int fd, const void* buffer, std::size_t length);
[[nodiscard]] ssize_t sys_pwrite(int fd, const void* buffer, std::size_t length, off_t offset);
[[nodiscard]] int sys_ftruncate(int fd, off_t length);
// lockf() from the current offset to the end of the file.
[[nodiscard]] int sys_lockf(int fd, int command);
// fcntl(F_SETLK) with the lock description `lock`.
[[nodiscard]] int sys_setlk(int fd, const struct flock& lock);
[[nodiscard]] pid_t sys_waitpid(pid_t pid, int* status, int options);

}  // namespace interp::data
