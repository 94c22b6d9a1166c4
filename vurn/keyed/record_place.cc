#include "vurn/keyed/record_place.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "vurn/element/held_file.h"
#include "vurn/format/coding.h"
#include "vurn/element/index_lock.h"
#include "vurn/engine/engine_error.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/keyed/track_compact.h"
#include "vurn/l_vurnif.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/element/track_io.h"
#include "vurn/engine/vurn_work.h"

namespace vurn {
namespace {

constexpr std::uint32_t kPrefetchLine = 64;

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

// Writes a track that datafio_alloc_record compacted in the buffer, in the
// order of track_compact.h: the second page first, where only the entries
// of that page, the bytes of records placed there and what lay there before
// go (the old places of records whose entries are in the first page stay
// readable); then the first page, which switches the rest; then zero over
// what lies behind the new free position in the second page, if anything
// does. `old_track` holds the track as it was (from `base`), and is used up.
Result write_compacted(int fd, std::uint32_t track, std::uint32_t base, std::uint32_t data_start,
                       std::span<const TrackRecord> records, const TrackLayout& layout, std::byte* old_track) {
  const std::span<const std::byte> now = track_buffer();
  constexpr std::uint32_t kBoundary = kTrackPageBoundary;
  auto write = [&](const std::byte* bytes, std::uint32_t from, std::uint32_t to) {
    if (from >= to || element_pwrite(fd, bytes + (from - base), to - from, track_offset(track) + from))
      return Result::ok();
    if (errno == ENOSPC) return Result::status(TrackStatus::kShortTrack);
    return Result::host_now();
  };
  // The second page as it is to be written first.
  const std::uint32_t second = std::max(base, kBoundary);
  bool changed = false;
  auto overlay = [&](std::uint32_t from, std::uint32_t to) {
    from = std::max(from, second);
    if (from >= to) return;
    if (std::memcmp(old_track + (from - base), now.data() + (from - base), to - from) != 0) changed = true;
    std::memcpy(old_track + (from - base), now.data() + (from - base), to - from);
  };
  overlay(second, data_start);  // entries of the second page
  for (std::size_t i = 0; i < records.size(); ++i)
    if (layout.offset[i] != records[i].offset) overlay(layout.offset[i], layout.offset[i] + records[i].length);
  if (changed) {
    if (Result r = write(old_track, second, kTrackSize); !r.is_ok()) return r;
  }
  if (Result r = write(now.data(), base, std::min(kBoundary, kTrackSize)); !r.is_ok()) return r;
  const std::uint32_t tail = std::max(layout.free_position, second);
  const bool stale = std::any_of(old_track + (tail - base), old_track + (kTrackSize - base),
                                 [](std::byte b) { return b != std::byte{0}; });
  return stale ? write(now.data(), tail, kTrackSize) : Result::ok();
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
  // The compaction is planned in the buffer and written in its own order.
  datafio_detach_buffer();
  const std::span<std::byte> buffer = track_buffer();
  // The track as it is on disk: the index from the buffer, the data area
  // read now.
  std::byte* const old_track = data.compaction.data();
  std::copy(buffer.begin(), buffer.begin() + (start - base), old_track);
  const std::int64_t got = element_pread(fd, old_track + (start - base), kTrackSize - start, area.start);
  if (got < 0) {
    result = Result::host_now();
  } else if (static_cast<std::uint32_t>(got) < kTrackSize - start) {
    result = Result::status(TrackStatus::kShortTrack);
  } else {
    std::vector<TrackRecord> records;
    std::vector<std::uint32_t> entries;
    bool sound = true;
    for (std::uint32_t k = 0; k < s.g.entries_per_track && sound; ++k) {
      const std::span<std::byte> e = buffer_entry(s, k);
      switch (entry_state(byte_at(e, 0), byte_at(e, 1), byte_at(e, 2))) {
        case EntryState::kLive:
        case EntryState::kOverflow:
          if (!entry_record_in_track(s, e)) sound = false;
          records.push_back({base + index_entry_offset(k, s.g.entry_length), entry_offset_in_track(e),
                             entry_record_length(e)});
          entries.push_back(k);
          break;
        case EntryState::kDeleted:
          e[0] = e[1] = e[2] = std::byte{kReclaimedByte};
          break;
        default: break;  // empty, moved, reclaimed, a marked home: no data here
      }
    }
    // Records that overlap: the index is damaged.
    std::vector<TrackRecord> by_place = records;
    std::sort(by_place.begin(), by_place.end(),
              [](const TrackRecord& a, const TrackRecord& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < by_place.size() && sound; ++i)
      sound = by_place[i - 1].offset + by_place[i - 1].length <= by_place[i].offset;
    if (!sound) {
      // The entries stay as they were on disk.
      std::copy(old_track, old_track + (start - base), buffer.begin());
      result = Result::vurn(VE_FCA_CORRUPT);
    } else {
      const TrackLayout layout = plan_track_compaction(records, start);
      // The new track in the buffer.
      std::fill(buffer.begin() + (start - base), buffer.end(), std::byte{0});
      for (std::size_t i = 0; i < records.size(); ++i) {
        const TrackRecord& r = records[i];
        const std::uint32_t to = layout.offset[i];
        std::memcpy(buffer.data() + (to - base), old_track + (r.offset - base), r.length);
        const std::span<std::byte> e = buffer_entry(s, entries[i]);
        e[0] = static_cast<std::byte>((byte_at(e, 0) & kStateMask) | ((to / kSectorSize) & kSectorMask));
        e[1] = static_cast<std::byte>(to % kSectorSize);
        if (rec_old == track_offset(track) + r.offset) rec_new = track_offset(track) + to;
      }
      store_le16(buffer.data() + kThFreeOrEntries, static_cast<std::uint16_t>(layout.free_position));
      if (layout.gaps_left)
        set_gap_flag(buffer);
      else
        buffer[kThKeyByte] &= ~std::byte{kGapFlag};
      result = write_compacted(fd, track, base, start, records, layout, old_track);
      if (result.is_ok()) {
        if (rec_new != rec_old) rec.position = static_cast<std::uint32_t>(rec_new);
        fits = kTrackSize - layout.free_position >= length;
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
    const std::uint32_t old_offset = entry_offset_in_track(e);
    const EntryState state = entry_state(byte_at(e, 0), byte_at(e, 1), byte_at(e, 2));
    const bool holds_record = state == EntryState::kLive || state == EntryState::kOverflow;
    // Over a record's own bytes only where one write that a kill cannot
    // cut takes the change: the record within one page, and a shorter one
    // with its index before it, all in the first page.
    const bool in_place_whole =
        !holds_record || (length == had ? within_one_page(old_offset, old_offset + length)
                                        : within_one_page(s.g.index_base, old_offset + length));
    if (length <= had && in_place_whole) {
      if (length < had) set_gap_flag(track);
      place.offset = old_offset;
      place.shortens_in_place = length < had && holds_record;
      return Result::ok();
    }
    const std::uint32_t candidate =
        s.g.fixed_records() ? s.g.data_start() + s.g.record_length * place.entry
                            : load_le16(track.data() + kThFreeOrEntries);
    // A fixed-length record whose own slot lies across the page boundary
    // goes to another track: the slot is its only place in this one.
    if (candidate + length <= kTrackSize && !(s.g.fixed_records() && holds_record)) {
      if (had > 0) set_gap_flag(track);  // the old place is abandoned
      if (!s.g.fixed_records())
        store_le16(track.data() + kThFreeOrEntries, static_cast<std::uint16_t>(candidate + length));
      place.offset = candidate;
      // The record's bytes are written next, where they may be far from any
      // the command touched.
      for (std::uint32_t at = candidate; at < candidate + length; at += kPrefetchLine)
        __builtin_prefetch(track.data() + (at - s.g.index_base), 1);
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
