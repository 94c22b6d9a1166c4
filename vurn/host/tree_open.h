// The one open of the files of the data tree: element files, both names of
// a library, a text file area's index and its documents, the files of
// device and volume folders and the work files the tools make there.
//
// Device, volume and text file area folders are writable by the whole
// installation group, so any member can put something else in the place of
// one of their files: a symbolic link to a file of another user, a pipe
// that would hold the opener for ever, a device node, a second name of a
// file that lives elsewhere, or a file of the member's own. A process run
// by another member, or by root, must then neither read, write nor change
// the mode of anything but the tree's own file. So the folder is opened
// first (its last name no link), the file in it without following a link,
// without waiting and without becoming a terminal's owner, and it is kept
// only when it is a regular file whose names all lie in that folder and
// that belongs to this process's user or to the folder's group. Anything
// else is refused before a byte of it is read or written or its mode is
// changed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace vurn {

// What a file of the tree is opened for.
enum class TreeFile : std::uint8_t {
  // Read or written as the tree's own file: every name it has lies in its
  // folder (one; a library two, the named file and the number link; a
  // rename cut short by a crash leaves a third), and it belongs to this
  // process's user or to the folder's group. A name elsewhere could make it
  // any file of the machine.
  kUse,
  // Read by the data-tree checker for its report, which also names files
  // with other names and of other owners: still a regular file and no
  // link. Such a descriptor is never written through.
  kReport,
};

// Opens the file `path` of the data tree with `flags`: O_RDONLY, O_WRONLY or
// O_RDWR, and any of O_APPEND, O_TRUNC (applied once the file is accepted)
// and O_CREAT (a missing file is made with `mode` less the umask; with
// O_EXCL the file must be new; `created`, when given, tells whether it was
// made). The descriptor is close-on-exec and blocking. -1 with errno on
// failure: ELOOP for a symbolic link (at the file's or the folder's last
// name), EPERM for a file refused (no regular file, other names, another
// owner), else the host's reason (ENOENT for a missing file).
[[nodiscard]] int sys_open_tree(const char* path, int flags, mode_t mode = 0, TreeFile kind = TreeFile::kUse,
                                bool* created = nullptr);

// The same for the file `name` (one path component) of the folder open on
// `folder_fd`.
[[nodiscard]] int sys_open_tree_at(int folder_fd, const char* name, int flags, mode_t mode = 0,
                                   TreeFile kind = TreeFile::kUse, bool* created = nullptr);

// Opens the folder `path` of the data tree for use with sys_open_tree_at:
// a directory whose last name is no link. -1 with errno.
[[nodiscard]] int sys_open_tree_folder(const char* path);

// Whether every name of the file `st` lies in the folder open on
// `folder_fd`. False with errno EPERM when not, or the host's reason when
// the folder could not be read.
[[nodiscard]] bool tree_file_names_ok(int folder_fd, const struct stat& st);

// Whether the file `st` of the folder open on `folder_fd` may be opened as
// `kind` says (the checks sys_open_tree makes on what it opened). False with
// errno as tree_file_names_ok.
[[nodiscard]] bool tree_file_acceptable(int folder_fd, const struct stat& st, TreeFile kind);

}  // namespace vurn
