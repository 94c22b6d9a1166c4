// Host directory helpers of the engine: walking a directory stream and
// asking the host mount table whether a directory is a mount point.
#pragma once

#include <dirent.h>

#include <span>

#include "vurn/l_vurnpkt.h"

namespace vurn {

// The next entry of `dir` other than "." and "..", into `name`. False at the
// end, and false with status -1 when reading failed or the name does not fit
// `name` (ENAMETOOLONG).
bool next_dirent(vurn_packet& pk, std::span<char> name, DIR* dir);

// 1 when the mount table `table` lists `path` as a mount directory, 0 when
// not, -1 when the table cannot be read.
int is_mount_point(const char* path, const char* table = "/etc/mtab");

}  // namespace vurn
