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
[[nodiscard]] bool sys_lstat(const char* path, struct stat& out);
[[nodiscard]] bool sys_fchmod(int fd, mode_t mode);
// ftruncate(2): the file becomes `size` bytes long.
[[nodiscard]] bool sys_resize(int fd, std::int64_t size);
[[nodiscard]] bool sys_statfs(const char* path, struct statfs& out);
// mkstemp(3) on a template ending in "XXXXXX", which receives the name; the
// file is made exclusively, close-on-exec. The descriptor, or -1 with errno.
[[nodiscard]] int sys_mkstemp(char* path_template);

}  // namespace vurn
