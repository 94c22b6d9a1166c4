// System call wrappers for the names and sizes of element files: links,
// renames, directories, unique temporary files, file sizes and the file
// system's figures. Like sys_io.h, each passes the fault seam first, repeats
// a call interrupted by a signal, and returns false (or -1) with errno.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstdint>

namespace vurn {

[[nodiscard]] bool sys_link(const char* from, const char* to);
[[nodiscard]] bool sys_unlink(const char* path);
[[nodiscard]] bool sys_mkdir(const char* path, mode_t mode);
[[nodiscard]] bool sys_rmdir(const char* path);
// Renames without replacing: EEXIST when `to` exists (also an empty
// directory, which a plain rename would replace).
[[nodiscard]] bool sys_rename_noreplace(const char* from, const char* to);
// rename(2): `to` is replaced in one step when it exists.
[[nodiscard]] bool sys_rename(const char* from, const char* to);
// Exchanges the names of two entries of one file system in one step
// (renameat2 with RENAME_EXCHANGE): a process killed around it leaves each
// name on the one entry or on the other, never on none.
[[nodiscard]] bool sys_rename_exchange(const char* a, const char* b);
// A new name `to` for the file open on `fd` (linkat with AT_EMPTY_PATH, or
// through /proc/self/fd where that needs a privilege the process lacks), so
// that a name swapped since the file was checked is never what gets linked.
// Never replaces: EEXIST when `to` exists.
[[nodiscard]] bool sys_link_fd(int fd, const char* to);
// mkfifo(3).
[[nodiscard]] bool sys_mkfifo(const char* path, mode_t mode);
[[nodiscard]] bool sys_lstat(const char* path, struct stat& out);
[[nodiscard]] bool sys_fchmod(int fd, mode_t mode);
[[nodiscard]] bool sys_fchown(int fd, uid_t uid, gid_t gid);
// ftruncate(2): the file becomes `size` bytes long.
[[nodiscard]] bool sys_resize(int fd, std::int64_t size);
[[nodiscard]] bool sys_statfs(const char* path, struct statfs& out);
// mkstemp(3) on a template ending in "XXXXXX", which receives the name; the
// file is made exclusively, close-on-exec. The descriptor, or -1 with errno.
[[nodiscard]] int sys_mkstemp(char* path_template);

// Opens an existing file for reading (close-on-exec) that must be a regular
// file: a pipe or a device named in its place is never waited on (the open
// does not block) and is refused, like a directory. The descriptor, or -1
// with errno: EINVAL for anything that is no regular file.
[[nodiscard]] int sys_open_regular(const char* path);

// ---- Files in directories that other users can write ------------------------
//
// A name in such a directory (/tmp, the KWE root's pid/, log/ and tmp/) may
// have been planted by someone else: a link to a file of ours, a pipe, or a
// file of theirs that we would fill with our data. So such files are opened
// through sys_open_shared only.

// Whose file an existing one must be.
enum class SharedFileOwner {
  // Private to the real user: owned by the real user and writable by nobody
  // else (traces, accounting reports, debug logs).
  kRealUser,
  // Shared by the installation's group: owned by this process's user, or
  // belonging to the group of the directory it is in (error and extension
  // logs, lock files).
  kGroup,
};

// Opens `path` for writing with `flags` (O_WRONLY or O_RDWR and any of
// O_CREAT, O_EXCL, O_APPEND, O_TRUNC) without following a link at its last
// name and close-on-exec. The file must be a regular file with one name and
// owned as `owner` says; O_TRUNC is applied only once that is known. The
// descriptor, or -1 with errno: ELOOP for a link, EPERM for a file that is
// no regular file, has more names, or belongs to someone else.
[[nodiscard]] int sys_open_shared(const char* path, int flags, mode_t mode, SharedFileOwner owner);

}  // namespace vurn
