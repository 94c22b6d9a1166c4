/*
 * Wraps open, write and close for the library, leaving the cause of a failed open or write in
 * errno for the caller.
 */
#include "vurn/sys_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vurn {

int sys_open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool sys_write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    // After a short write, say 300 of 1000 bytes, the loop goes on with the remaining 700.
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

void sys_close(int fd) { ::close(fd); }

}  // namespace vurn
