/*
 * Opens an entry and then proves, through the descriptor, that it is the one examined earlier.
 * Checking after the open leaves no gap in which the name could be switched unnoticed.
 */
#include "tools/mokalpath/examined.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vurn/host/tree_open.h"

namespace mokalpath {

namespace {

// The folder part of `path`.
std::string folder_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // "/a/b" gives "/a", "/b" gives "/" and "b" gives "."; without the middle case the folder of
  // "/b" would be an empty string.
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
  // The type is compared too, since an inode number can be reused once its file is deleted.
  if (!same_file(now, seen) || (now.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
    errno = ESTALE;
    return -1;
  }
  return fd.release();
}

bool may_change(const char* path, const struct stat& now) {
  if (S_ISDIR(now.st_mode)) return true;
  vurn::UniqueFd folder(vurn::sys_open_tree_folder(folder_of(path).c_str()));
  return folder.valid() && vurn::tree_file_names_ok(folder.get(), now);
}

}  // namespace mokalpath
