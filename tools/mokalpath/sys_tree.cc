/*
 * Opens tree entries and compares each descriptor with the stat taken earlier, so that owner
 * changes and new links can act on a descriptor instead of a name. A separate test decides from
 * the file's folder whether a file may be changed.
 */
#include "tools/mokalpath/sys_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vurn/host/restart.h"
#include "vurn/host/tree_open.h"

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
  // The /proc entry is itself a symbolic link; without AT_SYMLINK_FOLLOW the call would try to
  // link that entry instead of the open file.
  return vurn::restart_on_eintr(
             [&] { return ::linkat(AT_FDCWD, proc_path, AT_FDCWD, to, AT_SYMLINK_FOLLOW); }) == 0;
}

namespace {

// The folder part of `path`.
std::string folder_of(const char* path) {
  // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened
  // as a folder.
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
}

}  // namespace

int open_examined(const char* path, const struct stat& seen, bool write) {
  vurn::UniqueFd fd(S_ISDIR(seen.st_mode) ? vurn::sys_open_tree_folder(path)
                                          : vurn::sys_open_tree(path, write ? O_RDWR : O_RDONLY, 0,
                                                                     write ? vurn::TreeFile::kUse : vurn::TreeFile::kReport));
  if (!fd.valid()) return -1;
  struct stat now {};
  if (!vurn::sys_fstat(fd.get(), now)) return -1;
  // The type is compared too, since an inode number freed by a deletion can be reused for another
  // kind of file.
  if (!same_file(now, seen) || (now.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
    errno = ESTALE;
    return -1;
  }
  return fd.release();
}

bool may_change(const char* path, const struct stat& now) {
  // Directories have no additional hard links, so there are no other names to look for.
  if (S_ISDIR(now.st_mode)) return true;
  vurn::UniqueFd folder(vurn::sys_open_tree_folder(folder_of(path).c_str()));
  return folder.valid() && vurn::tree_file_names_ok(folder.get(), now);
}

}  // namespace mokalpath
