// The index lock: the exclusive byte-range lock that guards one track's index
// while a command reads or changes it.
//
// Invariants
//  1. A process holds at most one index lock (DataEngine::index_lock); taking
//     another releases the one held, unless it is the same one.
//  2. Every command releases its index lock before it returns, on success and
//     failure alike (datafio_unlock_idx; the record commands end with
//     datafio_flush_idx, track_io.h).
//  3. The release gives back exactly the range taken, on the descriptor it was
//     taken through, and gives back nothing while the file is protected
//     through that descriptor: the protection covers the range and must stay
//     whole.
//
// Range: track * 8192 + 7 for I * 256 - 7 bytes (the head stays outside, so
// the header lock on bytes 0-1 is never touched); a library's name index:
// track * 8192 + 1024 for I * 256 bytes.
#pragma once

#include <cstdint>

#include "vurn/engine/result.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/format/element_format.h"

namespace vurn {

// The statuses (pk_status) of the track steps of the keyed commands,
// besides the common ones.
enum class TrackStatus : std::int8_t {
  kIndexBusy = 3,   // NOWAIT: another process holds the track's index lock
  kShortTrack = 4,  // a short read or write of index sectors or of a track
};

// The index lock range of a track of the channel's file.
LockRange fcb_index_lock_range(const vurn_fcb& ch, std::uint16_t track_no);

// Takes the index lock of `track_no` of channel `chan`. Without NOWAIT (the
// record commands' pk_opt) it waits; a deadlock the host reports is status -1 (EDEADLK).
// With NOWAIT a lock held by another process gives status 3 (busy): the
// index is never read without its lock, and the caller asked not to wait.
// When the other process let go between the refusal and the question who
// holds it, the lock is taken waiting.
[[nodiscard]] Result datafio_lock_idx(int chan, std::uint16_t track_no, bool nowait);
// Releases the index lock held, if any. A failed release is a host error
// (commands report it only when they have no error of their own:
// report_if_clear); the lock counts as released either way.
[[nodiscard]] Result datafio_unlock_idx();

}  // namespace vurn
