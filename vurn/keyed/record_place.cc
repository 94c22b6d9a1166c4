#include "vurn/keyed/record_place.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "vurn/format/coding.h"
#include "vurn/element/index_lock.h"
#include "vurn/engine/engine_error.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/element/track_io.h"
#include "vurn/engine/vurn_work.h"

namespace vurn {
namespace {

std::uint8_t byte_at(std::span<const std::byte> e, std::size_t i) {
  return std::to_integer<std::uint8_t>(e[i]);
}

void set_gap_flag(std::span<std::byte> track) {
  track[kThKeyByte] |= std::byte{kGapFlag};
}

// Old length of an entry that a record is written to: what its own place
// holds (0 when it has none).
std::uint32_t old_length(const Search& s, std::span<const std::byte> e) {
  switch (entry_state(byte_at(e, 0), byte_at(e, 1), byte_at(e, 2))) {
    case EntryState::kLive:
    case EntryState::kOverflow:
    case EntryState::kDeleted:
      return entry_record_in_track(s, e) ? entry_record_length(e) : 0;
    default: return 0;
  }
}

// Gives the data-area lock of a compacted track back. The process's own
// record lock, when it lies in the track, stays as a shared lock at its
// record's new place.
bool release_data_area(int fd, LockRange area, const rec_lock_ctx& rec) {
  const std::int64_t end = area.start + area.length;
  const bool lock_inside = rec.held() && rec.fd == fd && rec.position >= area.start &&
                           static_cast<std::int64_t>(rec.position) < end;
  if (!lock_inside) return sys_lock_try(fd, LockKind::kUnlock, area.start, area.length);
  const std::int64_t pos = rec.position;
  const std::int64_t len = rec.length;
  return (pos == area.start || sys_lock_try(fd, LockKind::kUnlock, area.start, pos - area.start)) &&
         sys_lock_try(fd, LockKind::kRead, pos, len) &&
         (pos + len >= end || sys_lock_try(fd, LockKind::kUnlock, pos + len, end - pos - len));
}

}  // namespace

Result datafio_alloc_record(Search& s, std::uint32_t length, bool& fits) {
  fits = false;
  if (s.g.fixed_records()) return Result::ok();  // records keep their slots
  DataEngine& data = vurn_work.data;
  const int fd = s.ch->fd;
  const bool protects = s.ch->protected_flag != 0;
  const std::uint32_t track = data.track_no;
  const std::uint32_t start = s.g.data_start();
  const std::uint32_t base = s.g.index_base;
  const LockRange area{track_offset(track) + start, static_cast<std::int64_t>(kTrackSize - start)};

  // Never waits: a record of the track locked by another process means the
  // record goes elsewhere.
  if (!protects && !sys_lock_try(fd, LockKind::kWrite, area.start, area.length)) {
    if (errno == EAGAIN || errno == EACCES) return Result::ok();
    return Result::host_now();
  }
  rec_lock_ctx& rec = vurn_work.rec_lock;
  const std::int64_t rec_old = rec.held() && rec.fd == fd ? static_cast<std::int64_t>(rec.position) : -1;
  std::int64_t rec_new = rec_old;

  Result result;
  const std::span<std::byte> buffer = track_buffer();
  std::byte* const old_data = data.compaction.data();
  const std::int64_t got = sys_pread_full(fd, old_data + (start - base), kTrackSize - start,
                                          area.start);
  if (got < 0) {
    result = Result::host_now();
  } else if (static_cast<std::uint32_t>(got) < kTrackSize - start) {
    result = Result::status(TrackStatus::kShortTrack);
  } else {
    std::uint32_t write_at = start;
    bool sound = true;
    for (std::uint32_t k = 0; k < s.g.entries_per_track && sound; ++k) {
      const std::span<std::byte> e = buffer_entry(s, k);
      const std::uint8_t byte0 = byte_at(e, 0);
      switch (entry_state(byte0, byte_at(e, 1), byte_at(e, 2))) {
        case EntryState::kLive:
        case EntryState::kOverflow: {
          const std::uint32_t from = entry_offset_in_track(e);
          const std::uint32_t len = entry_record_length(e);
          if (!entry_record_in_track(s, e) || write_at + len > kTrackSize) {
            sound = false;  // records overlap or lie outside: the index is damaged
            break;
          }
          std::memcpy(buffer.data() + (write_at - base), old_data + (from - base), len);
          if (rec_old == track_offset(track) + from) rec_new = track_offset(track) + write_at;
          e[0] = static_cast<std::byte>((byte0 & kStateMask) | ((write_at / kSectorSize) & kSectorMask));
          e[1] = static_cast<std::byte>(write_at % kSectorSize);
          write_at += len;
          break;
        }
        case EntryState::kDeleted:
          e[0] = e[1] = e[2] = std::byte{kReclaimedByte};
          break;
        default: break;  // empty, moved, reclaimed, a marked home: no data here
      }
    }
    if (!sound) {
      result = Result::vurn(VE_FCA_CORRUPT);
    } else {
      std::fill(buffer.begin() + (write_at - base), buffer.end(), std::byte{0});
      store_le16(buffer.data() + kThFreeOrEntries, static_cast<std::uint16_t>(write_at));
      buffer[kThKeyByte] &= ~std::byte{kGapFlag};
      result = datafio_write_track();
      if (result.is_ok()) {
        if (rec_new != rec_old) rec.position = static_cast<std::uint32_t>(rec_new);
        fits = kTrackSize - write_at >= length;
      }
    }
  }
  if (!protects && !release_data_area(fd, area, rec) && result.is_ok()) {
    fits = false;
    result = Result::host_now();
  }
  return result;
}

Result datafio_locate_record(Search& s, Placement& place, std::uint32_t length) {
  DataEngine& data = vurn_work.data;
  assert(length >= 1 && length <= kMaxRecordLength);
  data.search_start = place.track;
  data.left_overflow = LeftOverflow{};
  bool compacted = false;  // this track was compacted for the record already
  for (;;) {
    const std::span<std::byte> track = track_buffer();
    const std::span<std::byte> e = buffer_entry(s, place.entry);
    const std::uint32_t had = old_length(s, e);
    if (length <= had) {
      if (length < had) set_gap_flag(track);
      place.offset = entry_offset_in_track(e);
      const EntryState state = entry_state(byte_at(e, 0), byte_at(e, 1), byte_at(e, 2));
      place.shortens_in_place =
          length < had && (state == EntryState::kLive || state == EntryState::kOverflow);
      return Result::ok();
    }
    const std::uint32_t candidate =
        s.g.fixed_records() ? s.g.data_start() + s.g.record_length * place.entry
                            : load_le16(track.data() + kThFreeOrEntries);
    if (candidate + length <= kTrackSize) {
      if (had > 0) set_gap_flag(track);  // the old place is abandoned
      if (!s.g.fixed_records())
        store_le16(track.data() + kThFreeOrEntries, static_cast<std::uint16_t>(candidate + length));
      place.offset = candidate;
      return Result::ok();
    }
    const bool gap = (track[kThKeyByte] & std::byte{kGapFlag}) != std::byte{0};
    if (!compacted && (gap || had >= 2)) {
      compacted = true;
      bool fits = false;
      if (const Result r = datafio_alloc_record(s, length, fits); !r.is_ok()) return r;
      if (fits) continue;
    }
    // The record moves to another track. The entry it leaves is not
    // touched on disk: it keeps the record (or stays free) until the
    // pointer to the new place replaces it in one write.
    OverflowHome& home = data.overflow_home;
    if (home.track == kNoTrack) {
      home.chan = s.chan;
      home.track = place.track;
      home.entry = place.entry;
      std::copy(e.begin(), e.end(), home.saved.begin());
    } else if (data.left_overflow.track == kNoTrack &&
               entry_state(byte_at(e, 0), byte_at(e, 1), byte_at(e, 2)) == EntryState::kOverflow) {
      data.left_overflow = LeftOverflow{place.track, place.entry};
    }
    bool found = false;
    if (const Result r = gettrak_find_free_slot(s, data.search_start, place.track, place.entry, found);
        !r.is_ok() || !found)
      return r.is_ok() ? Result::status(RecordStatus::kNoRoom) : r;
    compacted = false;
  }
}

}  // namespace vurn
