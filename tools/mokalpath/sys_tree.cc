#include "tools/mokalpath/sys_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vurn/host/restart.h"

namespace mokalpath {

bool sys_fchown(int fd, uid_t uid, gid_t gid) {
  if (vurn::sys_fault_due()) return false;
  return vurn::restart_on_eintr([&] { return ::fchown(fd, uid, gid); }) == 0;
}

bool sys_link_fd(int fd, const char* to) {
  if (vurn::sys_fault_due()) return false;
  if (vurn::restart_on_eintr([&] { return ::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH); }) == 0) return true;
  // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH (ENOENT without it).
  if (errno != ENOENT && errno != EPERM) return false;
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  return vurn::restart_on_eintr(
             [&] { return ::linkat(AT_FDCWD, proc_path, AT_FDCWD, to, AT_SYMLINK_FOLLOW); }) == 0;
}

int open_examined(const char* path, const struct stat& seen, bool write) {
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (S_ISDIR(seen.st_mode))
    flags |= O_RDONLY | O_DIRECTORY;
  else
    flags |= write ? O_RDWR : O_RDONLY;
  vurn::UniqueFd fd(vurn::sys_open(path, flags));
  if (!fd.valid()) return -1;
  struct stat now {};
  if (!vurn::sys_fstat(fd.get(), now)) return -1;
  if (!same_file(now, seen) || (now.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
    errno = ESTALE;
    return -1;
  }
  return fd.release();
}

}  // namespace mokalpath
