/*
 * Takes and gives back the single index lock recorded in vurn_work.data.index_lock. Taking
 * compares the request with that record, releases whatever else is held, then locks the range or
 * relies on the cover of a held file, and fills in the record last. Releasing works from the
 * recorded descriptor and range, not from the channel's present ones.
 */
#include "vurn/element/index_lock.h"

#include <cerrno>

#include "vurn/element/held_file.h"
#include "vurn/engine/engine_error.h"
#include "vurn/host/sys_lock.h"
#include "vurn/engine/vurn_work.h"

namespace vurn {

LockRange fcb_index_lock_range(const vurn_fcb& ch, std::uint16_t track_no) {
  if (ch.type == FcbType::kLibrary) return library_index_lock_range(track_no, ch.index_sectors);
  return index_lock_range(track_no, ch.index_sectors);
}

Result datafio_lock_idx(int chan, std::uint16_t track_no, bool nowait) {
  const vurn_fcb& ch = vurn_work.fcb[chan];
  IndexLockState& held = vurn_work.data.index_lock;
  // The descriptor is compared as well, because replace_fd can move a channel to another one while
  // the recorded lock still belongs to the old.
  if (held.chan == chan && held.track == track_no && held.fd == ch.fd) return Result::ok();
  if (const Result released = datafio_unlock_idx(); !released.is_ok()) return released;

  const LockRange range = fcb_index_lock_range(ch, track_no);
  bool locked = true;
  if (held_file_covers(ch.fd, range.start, range.length)) {
    // The holder's protection covers the range already.
  } else if (!nowait) {
    locked = sys_lock_wait(ch.fd, LockKind::kWrite, range.start, range.length);
  } else {
    locked = sys_lock_try(ch.fd, LockKind::kWrite, range.start, range.length);
    if (!locked && (errno == EAGAIN || errno == EACCES)) {
      LockHolder holder;
      if (!sys_lock_query(ch.fd, LockKind::kWrite, range.start, range.length, holder)) return Result::host_now();
      if (holder.found) return Result::status(TrackStatus::kIndexBusy);
      locked = sys_lock_wait(ch.fd, LockKind::kWrite, range.start, range.length);
    }
  }
  if (!locked) return Result::host_now();
  // Recorded even when a held file's cover made the lock call needless, so a repeat of the same
  // request returns at the first check.
  held.chan = chan;
  held.track = track_no;
  held.fd = ch.fd;
  held.range = range;
  return Result::ok();
}

Result datafio_unlock_idx() {
  IndexLockState& held = vurn_work.data.index_lock;
  if (held.chan < 0) return Result::ok();
  const vurn_fcb& ch = vurn_work.fcb[held.chan];
  const bool protects = ch.in_use && ch.fd == held.fd && ch.protected_flag;
  bool ok = true;
  if (!protects) ok = sys_lock_try(held.fd, LockKind::kUnlock, held.range.start, held.range.length);
  const Result released = ok ? Result::ok() : Result::host_now();
  held = IndexLockState{};
  return released;
}

}  // namespace vurn
