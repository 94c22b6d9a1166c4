// Host calls the checker needs beyond the library's wrappers: a change of
// owner and a new name for a file, both through a descriptor that was
// checked to be the file examined, so a name swapped meanwhile (a link
// planted by someone) is never what they act on. Like the library's
// wrappers each passes the fault seam (vurn/host/sys_io.h) first and repeats
// a call interrupted by a signal.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "vurn/host/sys_io.h"

namespace mokalpath {

// fchown(2); false with errno.
[[nodiscard]] bool sys_fchown(int fd, uid_t uid, gid_t gid);
// A new name `to` for the file open on `fd` (linkat with AT_EMPTY_PATH, or
// through /proc/self/fd where that needs a privilege the process lacks).
// Never replaces: EEXIST when `to` exists. False with errno.
[[nodiscard]] bool sys_link_fd(int fd, const char* to);

// Opens the entry `path` that lstat gave as `seen` without following a
// link at its last name, and only when it is still that file (device,
// inode and file type): for reading, or for reading and writing. A
// directory is opened as one. -1 with errno (ESTALE when the name now
// holds another file).
[[nodiscard]] int open_examined(const char* path, const struct stat& seen, bool write);

// The same file (device and inode).
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace mokalpath
