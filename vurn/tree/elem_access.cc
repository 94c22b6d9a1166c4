#include "vurn/tree/elem_access.h"

#include <fcntl.h>

#include <cerrno>

#include "vurn/engine/chan_share.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/tree_open.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/lib/lib_open.h"

namespace vurn {

int ElementFile::open(const char* path, int flags) {
  owned_.reset();
  fd_ = -1;
  // By the name itself: a link put there is not the element, and is
  // refused by the open below.
  if (!sys_lstat(path, st_)) return errno;
  OpenFcbMatch match;
  if (find_fcb_by_file(kExcludeNone, st_.st_dev, st_.st_ino, match)) {
    fd_ = match.fd;
    return 0;
  }
  if (const LibrarySlot* slot = find_slot_by_file(st_.st_dev, st_.st_ino)) {
    fd_ = slot->fd;
    return 0;
  }
  owned_ = UniqueFd(sys_open_tree(path, flags));
  if (!owned_.valid() || !sys_fstat(owned_.get(), st_)) return errno;
  fd_ = owned_.get();
  return 0;
}

}  // namespace vurn
