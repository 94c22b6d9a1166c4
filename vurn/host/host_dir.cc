/*
 * Scans the table up to the first exact string match, so "/mnt/" does not find an entry "/mnt"; a
 * null path gives 0.
 */
#include "vurn/host/host_dir.h"

#include <mntent.h>

#include <cstring>

namespace vurn {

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
