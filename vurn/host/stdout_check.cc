#include "vurn/host/stdout_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vurn {

int stdout_exit_status(const char* program, int status, int lost_status, int write_error) {
  // A write that failed earlier leaves the stream's error flag; its errno
  // is long gone unless the flush fails the same way.
  bool lost = write_error != 0 || std::ferror(stdout) != 0;
  int reason = write_error;
  errno = 0;
  if (std::fflush(stdout) != 0) {
    lost = true;
    if (reason == 0) reason = errno;
  }
  // The close reports what the host could only tell then (a file system
  // that writes late). A descriptor that was never open loses nothing.
  errno = 0;
  if (std::fclose(stdout) != 0 && errno != EBADF) {
    lost = true;
    if (reason == 0) reason = errno;
  }
  if (!lost) return status;
  if (reason != 0)
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, std::strerror(reason));
  else
    std::fprintf(stderr, "%s: cannot write standard output\n", program);
  std::fflush(stderr);
  return status != 0 ? status : lost_status;
}

}  // namespace vurn
