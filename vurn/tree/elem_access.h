// A descriptor on an element file for the length of one command (deleting,
// renaming, reading a library's control area). Byte-range locks belong to
// the process and the file, and closing ANY descriptor of the file drops all
// of them; so when a channel or open-library slot of this process already has
// the host file open, its descriptor is borrowed and never closed here. Only
// a descriptor this object opened itself is closed when it goes.
#pragma once

#include <sys/stat.h>

#include "vurn/host/sys_io.h"

namespace vurn {

class ElementFile {
 public:
  ElementFile() = default;
  ElementFile(const ElementFile&) = delete;
  ElementFile& operator=(const ElementFile&) = delete;

  // 0, or the errno of the failed look-up or open. `flags` apply only to a
  // descriptor opened here (a borrowed one is open for reading and writing),
  // which is opened as a file of the tree (tree_open.h).
  [[nodiscard]] int open(const char* path, int flags);

  int fd() const { return fd_; }
  bool borrowed() const { return fd_ >= 0 && !owned_.valid(); }
  // Identity of the host file (valid after a successful open).
  const struct stat& status() const { return st_; }

 private:
  UniqueFd owned_;
  int fd_ = -1;
  struct stat st_ {};
};

}  // namespace vurn
