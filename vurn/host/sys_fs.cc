#include "vurn/host/sys_fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "vurn/host/restart.h"
#include "vurn/host/sys_io.h"

namespace vurn {
namespace {

template <typename Call>
bool retried(Call call) {
  if (sys_fault_due()) return false;
  return restart_on_eintr(call) == 0;
}

}  // namespace

bool sys_link(const char* from, const char* to) {
  return retried([&] { return ::link(from, to); });
}

bool sys_unlink(const char* path) {
  return retried([&] { return ::unlink(path); });
}

bool sys_mkdir(const char* path, mode_t mode) {
  return retried([&] { return ::mkdir(path, mode); });
}

bool sys_rmdir(const char* path) {
  return retried([&] { return ::rmdir(path); });
}

bool sys_rename_noreplace(const char* from, const char* to) {
  if (sys_fault_due()) return false;
  int rc = restart_on_eintr([&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
  if (rc == 0 || (errno != EINVAL && errno != ENOSYS)) return rc == 0;
  // A file system without the flag: look first, then rename.
  struct stat st {};
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  rc = restart_on_eintr([&] { return ::rename(from, to); });
  return rc == 0;
}

bool sys_lstat(const char* path, struct stat& out) {
  return retried([&] { return ::lstat(path, &out); });
}

bool sys_fchmod(int fd, mode_t mode) {
  return retried([&] { return ::fchmod(fd, mode); });
}

bool sys_resize(int fd, std::int64_t size) {
  return retried([&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
}

bool sys_statfs(const char* path, struct statfs& out) {
  return retried([&] { return ::statfs(path, &out); });
}

int sys_mkstemp(char* path_template) {
  if (sys_fault_due()) return -1;
  // Not repeated: a failed call may have used up the template's X's.
  return ::mkostemp(path_template, O_CLOEXEC);
}

}  // namespace vurn
