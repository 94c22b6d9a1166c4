/*
 * Answers a protection question by descriptor, after ruling out bad and closed channels.
 */
#include "vurn/client/chan_query.h"

#include "vurn/engine/chan_share.h"

namespace vurn {

bool chan_protected_here(int chan) noexcept {
  vurn_fcb* ch = nullptr;
  if (!fcb_of(chan, ch).is_ok() || !ch->in_use) return false;
  return fd_protected(ch->fd);
}

}  // namespace vurn
