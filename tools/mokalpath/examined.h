// The entries the checker examines, opened and changed only while they are
// still the file examined: a name swapped meanwhile (a link planted by
// someone) is never what the checker acts on. Built on the host wrappers
// (vurn/host) and the tree's checked open (vurn/host/tree_open.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "vurn/host/sys_io.h"

namespace mokalpath {

// Opens the entry `path` that lstat gave as `seen` as a file of the tree
// (vurn/host/tree_open.h), and only when it is still that file (device,
// inode and file type): for reading (to report on it, whatever its names
// and owner), or for reading and writing (only the tree's own file: one
// name, a library its two, of this user or the folder's group). A directory
// is opened as one. -1 with errno (ESTALE when the name now holds another
// file, ELOOP or EPERM for a file refused).
[[nodiscard]] int open_examined(const char* path, const struct stat& seen, bool write);

// Whether the examined entry `path` (its status `now`, through the
// descriptor) may have its owner or mode changed: a directory, or a file
// whose names are all its own in its folder (one; a library its two). A
// second name elsewhere could be any file of the machine. False with errno.
[[nodiscard]] bool may_change(const char* path, const struct stat& now);

// The same file (device and inode).
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace mokalpath
