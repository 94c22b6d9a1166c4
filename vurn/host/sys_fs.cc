/*
 * Performs host operations on file names, modes and sizes, passing sys_fault_due() before the host
 * is reached. Plain operations go through retried(); those with a second host call to fall back on
 * spell the steps out under a single count. sys_open_shared and sys_open_regular are built from
 * the counted wrappers of sys_io instead: they open without blocking, judge the open descriptor
 * rather than the path, and hold it in a UniqueFd so that a refused file is closed on return.
 */
#include "vurn/host/sys_fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "vurn/host/restart.h"
#include "vurn/host/sys_io.h"

namespace vurn {
namespace {

// One count covers the operation however often a signal makes it start again, so call numbers do
// not depend on signals. An injected failure leaves its errno for the caller.
template <typename Call>
bool retried(Call call) {
  if (sys_fault_due()) return false;
  return restart_on_eintr(call) == 0;
}

// The directory part of `path` ("." when it has none).
std::string parent_of(const char* path) {
  const std::string text = path;
  const std::size_t slash = text.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A slash at position 0 is the root itself: cutting before it would turn "/lock" into an empty
  // path. "log/err" gives "log".
  return slash == 0 ? "/" : text.substr(0, slash);
}

// The real user's case compares with getuid() and also refuses group or world write permission.
// The group case compares with geteuid() and makes a further counted call, the stat of the
// directory, only when the user differs; if that stat fails, the answer is no.
bool owned_as_expected(const char* path, const struct stat& st, SharedFileOwner owner) {
  if (owner == SharedFileOwner::kRealUser)
    return st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (st.st_uid == ::geteuid()) return true;
  struct stat dir {};
  return sys_stat(parent_of(path).c_str(), dir) && st.st_gid == dir.st_gid;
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
  // Only these two errnos lead on to the fallback; any other, EEXIST included, is the final
  // answer.
  if (rc == 0 || (errno != EINVAL && errno != ENOSYS)) return rc == 0;
  // A file system without the flag: look first, then rename.
  struct stat st {};
  // lstat, not stat, so that a symbolic link whose target is gone still counts as an existing
  // name.
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  rc = restart_on_eintr([&] { return ::rename(from, to); });
  return rc == 0;
}

bool sys_rename(const char* from, const char* to) {
  return retried([&] { return ::rename(from, to); });
}

bool sys_rename_exchange(const char* a, const char* b) {
  return retried([&] { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); });
}

bool sys_link_fd(int fd, const char* to) {
  if (sys_fault_due()) return false;
  if (restart_on_eintr([&] { return ::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH); }) == 0) return true;
  // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH (ENOENT without it).
  if (errno != ENOENT && errno != EPERM) return false;
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  // The /proc entry is itself a symbolic link, so it must be followed to reach the open file.
  return restart_on_eintr([&] { return ::linkat(AT_FDCWD, proc_path, AT_FDCWD, to, AT_SYMLINK_FOLLOW); }) == 0;
}

bool sys_mkfifo(const char* path, mode_t mode) {
  return retried([&] { return ::mkfifo(path, mode); });
}

bool sys_lstat(const char* path, struct stat& out) {
  return retried([&] { return ::lstat(path, &out); });
}

bool sys_fchmod(int fd, mode_t mode) {
  return retried([&] { return ::fchmod(fd, mode); });
}

bool sys_fchown(int fd, uid_t uid, gid_t gid) {
  return retried([&] { return ::fchown(fd, uid, gid); });
}

bool sys_resize(int fd, std::int64_t size) {
  return retried([&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
}

bool sys_statfs(const char* path, struct statfs& out) {
  return retried([&] { return ::statfs(path, &out); });
}

int sys_open_shared(const char* path, int flags, mode_t mode, SharedFileOwner owner) {
  // Not blocking: a planted pipe must not hold the open up.
  const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  UniqueFd fd(sys_open(path, open_flags, mode));
  if (!fd.valid()) return -1;
  struct stat st {};
  if (!sys_fstat(fd.get(), st)) return -1;
  // The link count refuses a file with a second hard link, and also one whose last name is already
  // gone (0).
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !owned_as_expected(path, st, owner)) {
    errno = EPERM;
    return -1;
  }
  if ((flags & O_TRUNC) != 0 && !sys_ftruncate(fd.get(), 0)) return -1;
  // O_NONBLOCK served only the open, so it is cleared unless the caller asked for it. F_SETFL
  // replaces the status flags as a set, hence open_flags is passed again to keep O_APPEND.
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd.get(), F_SETFL, open_flags & ~O_NONBLOCK) == -1)
    return -1;
  return fd.release();
}

int sys_open_regular(const char* path) {
  UniqueFd fd(sys_open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return -1;
  struct stat st {};
  if (!sys_fstat(fd.get(), st)) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // No other status flag was set at the open, so plain O_RDONLY just takes O_NONBLOCK off again.
  if (::fcntl(fd.get(), F_SETFL, O_RDONLY) == -1) return -1;
  return fd.release();
}

int sys_mkstemp(char* path_template) {
  if (sys_fault_due()) return -1;
  // Not repeated: a failed call may have used up the template's X's.
  return ::mkostemp(path_template, O_CLOEXEC);
}

}  // namespace vurn
