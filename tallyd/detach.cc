#include "tallyd/detach.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "tallyd/log.h"
#include "vurn/format/tree_modes.h"
#include "vurn/names/path_settings.h"

namespace tallyd {
namespace {

// Puts /dev/null on each of `std_fds`; one that cannot have it is closed,
// so nothing of the caller stays there either way.
void to_dev_null(std::initializer_list<int> std_fds) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (const int fd : std_fds) {
    if (fd == null) continue;  // /dev/null came there: the caller had closed it
    if (null < 0 || ::dup2(null, fd) < 0) ::close(fd);
  }
  if (null > 2) ::close(null);
}

}  // namespace

void detach_from_caller() {
  to_dev_null({0, 2});
  ::close_range(3, ~0U, 0);
  ::umask(vurn::kInstallationUmask);  // the log is the group's
  log_to_file(vurn::kwe_root() + "/log/tallyd");
}

bool caller_stopped_waiting() {
  struct stat out {};
  if (::fstat(1, &out) != 0 || !S_ISFIFO(out.st_mode)) return false;
  // The write end of a pipe without readers polls as an error.
  pollfd watched{1, POLLOUT, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLERR) != 0;
}

void release_caller() { to_dev_null({1}); }

}  // namespace tallyd
