#include "vurn/host/host_dir.h"

#include <mntent.h>

#include <cerrno>
#include <cstring>

#include "vurn/host/sys_io.h"

namespace vurn {

Result next_dirent(std::span<char> name, DIR* dir, bool& got) {
  got = false;
  if (dir == nullptr) {
    errno = EBADF;
    return Result::host_now();
  }
  const dirent* entry = sys_readdir(dir);
  if (entry == nullptr) return errno != 0 ? Result::host_now() : Result::ok();
  const std::size_t len = std::strlen(entry->d_name);
  if (len + 1 > name.size()) {
    errno = ENAMETOOLONG;
    return Result::host_now();
  }
  std::memcpy(name.data(), entry->d_name, len + 1);
  got = true;
  return Result::ok();
}

int is_mount_point(const char* path, const char* table) {
  if (path == nullptr) return 0;
  FILE* mounts = ::setmntent(table, "r");
  if (mounts == nullptr) return -1;
  int found = 0;
  while (const mntent* m = ::getmntent(mounts)) {
    if (std::strcmp(m->mnt_dir, path) == 0) {
      found = 1;
      break;
    }
  }
  ::endmntent(mounts);
  return found;
}

}  // namespace vurn
