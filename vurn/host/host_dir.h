// Host directory helpers of the engine: walking a directory stream and
// asking the host mount table whether a directory is a mount point.
#pragma once

#include <dirent.h>

#include <span>

#include "vurn/engine/result.h"

namespace vurn {

// The next entry of `dir` other than "." and "..", into `name`; `got` says
// whether there was one. Status -1 when reading failed, the stream is null
// (EBADF) or the name does not fit `name` (ENAMETOOLONG).
Result next_dirent(std::span<char> name, DIR* dir, bool& got);

// 1 when the mount table `table` lists `path` as a mount directory, 0 when
// not, -1 when the table cannot be read.
int is_mount_point(const char* path, const char* table = "/etc/mtab");

}  // namespace vurn
