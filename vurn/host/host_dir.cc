#include "vurn/host/host_dir.h"

#include <mntent.h>

#include <cerrno>
#include <cstring>

#include "vurn/engine/engine_error.h"
#include "vurn/host/sys_io.h"

namespace vurn {

bool next_dirent(vurn_packet& pk, std::span<char> name, DIR* dir) {
  if (dir == nullptr) {
    errno = EBADF;
    err_errno(pk);
    return false;
  }
  {
    const dirent* entry = sys_readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) err_errno(pk);
      return false;
    }
    const std::size_t len = std::strlen(entry->d_name);
    if (len + 1 > name.size()) {
      errno = ENAMETOOLONG;
      err_errno(pk);
      return false;
    }
    std::memcpy(name.data(), entry->d_name, len + 1);
    return true;
  }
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
