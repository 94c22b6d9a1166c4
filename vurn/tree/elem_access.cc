#include "vurn/tree/elem_access.h"

#include <fcntl.h>

#include <cerrno>

#include "vurn/engine/chan_share.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/lib/lib_open.h"

namespace vurn {

int ElementFile::open(const char* path, int flags) {
  owned_.reset();
  fd_ = -1;
  if (!sys_stat(path, st_)) return errno;
  OpenFcbMatch match;
  if (find_fcb_by_file(kExcludeNone, st_.st_dev, st_.st_ino, match)) {
    fd_ = match.fd;
    return 0;
  }
  if (const LibrarySlot* slot = find_slot_by_file(st_.st_dev, st_.st_ino)) {
    fd_ = slot->fd;
    return 0;
  }
  owned_ = UniqueFd(sys_open(path, flags | O_CLOEXEC));
  if (!owned_.valid()) return errno;
  fd_ = owned_.get();
  return 0;
}

}  // namespace vurn
