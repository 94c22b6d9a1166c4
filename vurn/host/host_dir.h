// Host directory helper of the engine: asking the host mount table whether
// a directory is a mount point.
#pragma once

namespace vurn {

// 1 when the mount table `table` lists `path` as a mount directory, 0 when
// not, -1 when the table cannot be read.
int is_mount_point(const char* path, const char* table = "/etc/mtab");

}  // namespace vurn
