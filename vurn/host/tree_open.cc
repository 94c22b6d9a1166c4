/*
 * Opens data-tree files so that the checks apply to the file actually opened, not to a name that
 * may change meanwhile. sys_open_tree splits the path, opens the folder and hands over to
 * sys_open_tree_at, which opens relative to that descriptor, checks the result and only then
 * truncates it and makes it blocking. A UniqueFd owns the descriptor until release, so a refusal
 * closes it.
 */
#include "vurn/host/tree_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vurn/host/sys_io.h"

namespace vurn {
namespace {

// Flags every open of a tree file carries: no link followed at the last
// name, no wait on a pipe or device, no terminal taken as controlling one.
constexpr int kCheckedFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool refuse(int error) {
  errno = error;
  return false;
}

}  // namespace

bool tree_file_names_ok(int folder_fd, const struct stat& st) {
  if (st.st_nlink == 1) return true;
  // With a link count of 2 and one name found in the folder, the other name lies elsewhere and the
  // file is refused.
  const long found = sys_dir_links(folder_fd, st.st_ino);
  if (found < 0) return false;
  return static_cast<nlink_t>(found) == st.st_nlink || refuse(EPERM);
}

bool tree_file_acceptable(int folder_fd, const struct stat& st, TreeFile kind) {
  if (!S_ISREG(st.st_mode)) return refuse(EPERM);
  if (kind == TreeFile::kReport) return true;
  if (!tree_file_names_ok(folder_fd, st)) return false;
  if (st.st_uid == ::geteuid()) return true;
  struct stat folder {};
  if (!sys_fstat(folder_fd, folder)) return false;
  return st.st_gid == folder.st_gid || refuse(EPERM);
}

int sys_open_tree_folder(const char* path) {
  return sys_open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int sys_open_tree_at(int folder_fd, const char* name, int flags, mode_t mode, TreeFile kind, bool* created) {
  if (created != nullptr) *created = false;
  if (name[0] == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0) {
    errno = EINVAL;
    return -1;
  }
  // O_TRUNC and O_CREAT are left out here: truncating at the open would empty a file before it is
  // checked.
  const int access = flags & (O_ACCMODE | O_APPEND);
  // A new file is this process's own: nothing to check.
  const auto make = [&] {
    const int made = sys_open_at(folder_fd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (made >= 0 && created != nullptr) *created = true;
    return made;
  };
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return make();
  UniqueFd fd(sys_open_at(folder_fd, name, access | kCheckedFlags));
  if (!fd.valid() && errno == ENOENT && (flags & O_CREAT) != 0) {
    const int made = make();
    // EEXIST means that the name appeared between the two opens. It is then opened once more and
    // checked like any existing file.
    if (made >= 0 || errno != EEXIST) return made;
    fd = UniqueFd(sys_open_at(folder_fd, name, access | kCheckedFlags));  // made meanwhile by another
  }
  if (!fd.valid()) return -1;
  struct stat st {};
  if (!sys_fstat(fd.get(), st) || !tree_file_acceptable(folder_fd, st, kind)) return -1;
  if ((flags & O_TRUNC) != 0 && !sys_ftruncate(fd.get(), 0)) return -1;
  // Drops the O_NONBLOCK needed for the open and keeps O_APPEND; F_SETFL ignores access mode bits.
  if (::fcntl(fd.get(), F_SETFL, access & O_APPEND) == -1) return -1;
  return fd.release();
}

int sys_open_tree(const char* path, int flags, mode_t mode, TreeFile kind, bool* created) {
  if (created != nullptr) *created = false;
  const char* slash = std::strrchr(path, '/');
  // "c" gives folder ".", "/c" gives "/", and "a/b/c" gives "a/b" with name "c". A path ending in
  // a slash leaves an empty name, refused with EINVAL.
  const std::string folder = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
  UniqueFd dir(sys_open_tree_folder(folder.c_str()));
  if (!dir.valid()) return -1;
  return sys_open_tree_at(dir.get(), slash == nullptr ? path : slash + 1, flags, mode, kind, created);
}

}  // namespace vurn
