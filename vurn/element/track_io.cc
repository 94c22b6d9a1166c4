#include "vurn/element/track_io.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "vurn/element/held_file.h"
#include "vurn/format/coding.h"
#include "vurn/engine/engine_error.h"
#include "vurn/element/index_lock.h"
#include "vurn/l_vurnif.h"
#include "vurn/host/sys_io.h"
#include "vurn/engine/vurn_work.h"

namespace vurn {
namespace {

// Track byte where the buffer's bytes start.
std::uint32_t index_base(const vurn_fcb& ch) {
  return ch.type == FcbType::kLibrary ? kLibraryIndexBase : 0;
}

std::uint32_t index_size(const vurn_fcb& ch) {
  return static_cast<std::uint32_t>(ch.index_sectors) * kSectorSize;
}

Result read_into_buffer(int chan, std::uint16_t track_no, bool nowait, std::uint32_t size) {
  DataEngine& data = vurn_work.data;
  data.current_chan = chan;
  const vurn_fcb& ch = vurn_work.fcb[chan];
  data.forget();
  if (const Result locked = datafio_lock_idx(chan, track_no, nowait); !locked.is_ok()) return locked;
  const std::int64_t offset = track_offset(track_no) + index_base(ch);
  // A file held in memory is worked on where the image keeps it.
  const std::span<std::byte> held = held_file_bytes(ch.fd, offset, kTrackSize - index_base(ch));
  std::byte* const bytes = held.empty() ? data.track.data() : held.data();
  if (held.empty()) {
    const std::int64_t got = element_pread(ch.fd, bytes, size, offset);
    if (got < 0) return Result::host_now();
    if (static_cast<std::uint32_t>(got) < size) return Result::status(TrackStatus::kShortTrack);
  }
  // A data file's head says where its free space starts: records are placed
  // there, so a value outside the data area would overwrite the index or run
  // off the track.
  if (ch.type == FcbType::kData) {
    const std::uint32_t free_position = load_le16(bytes + kThFreeOrEntries);
    if (free_position < index_size(ch) || free_position > kTrackSize) return Result::vurn(VE_FCA_CORRUPT);
  }
  data.owner = static_cast<std::uint16_t>(chan);
  data.track_no = track_no;
  data.in_place = held;
  return Result::ok();
}

// No track in the buffer: nothing to write.
Result no_track() {
  errno = EINVAL;
  return Result::host(EINVAL);
}

// Writes the buffer's track bytes [from, to) (from the index start on).
Result write_buffer_range(std::uint32_t from, std::uint32_t to) {
  const DataEngine& data = vurn_work.data;
  if (data.owner == kNoOwner) return no_track();
  const vurn_fcb& ch = vurn_work.fcb[data.owner];
  // Only the holder of a track's index lock may change the track.
  assert(data.index_lock.chan == data.owner && data.index_lock.track == data.track_no);
  const std::uint32_t base = index_base(ch);
  if (from >= to) return Result::ok();
  if (!data.in_place.empty()) {  // the bytes are there already
    held_file_changed(data.in_place.subspan(from - base, to - from));
    return Result::ok();
  }
  if (element_pwrite(ch.fd, data.track.data() + (from - base), to - from, track_offset(data.track_no) + from))
    return Result::ok();
  if (errno == ENOSPC) return Result::status(TrackStatus::kShortTrack);
  return Result::host_now();
}

Result write_from_buffer(std::uint32_t size) {
  const DataEngine& data = vurn_work.data;
  if (data.owner == kNoOwner) return no_track();
  const std::uint32_t base = index_base(vurn_work.fcb[data.owner]);
  return write_buffer_range(base, base + size);
}

// An index that runs over the page boundary, written as its changed pieces
// (one a page): a kill between them must leave every entry whole. Only the
// entry of one record changes at a time (compaction writes its own way); a
// piece that changes an entry's first three bytes (its state and place) is
// the switch and comes last, the other piece (the head's free position
// moved on, the key of an entry that is still free, its tail across the
// boundary) first.
Result write_index_pieces(const vurn_fcb& ch) {
  DataEngine& data = vurn_work.data;
  const std::uint32_t base = index_base(ch);
  const std::uint32_t end = base + index_size(ch);
  std::byte* const disk = data.compaction.data();
  const std::byte* const buffer = track_buffer().data();
  const std::int64_t got = element_pread(ch.fd, disk, end - base, track_offset(data.track_no) + base);
  if (got < 0) return Result::host_now();
  if (static_cast<std::uint32_t>(got) < end - base) return Result::status(TrackStatus::kShortTrack);
  const std::uint32_t entry_length = ch.entry_len;
  struct Piece {
    std::uint32_t from, to;
    bool changed = false, switches = false;
  };
  Piece pieces[2] = {{base, kTrackPageBoundary}, {kTrackPageBoundary, end}};
  for (Piece& p : pieces) {
    for (std::uint32_t t = p.from; t < p.to; ++t) {
      if (disk[t - base] == buffer[t - base]) continue;
      p.changed = true;
      const std::uint32_t at = t - base;
      if (at >= kTrackHeadSize && entry_length > 0 && (at - kTrackHeadSize) % entry_length < kEntryFixedBytes)
        p.switches = true;
    }
  }
  const bool first_switches = pieces[0].switches && !pieces[1].switches;
  for (const Piece& p : first_switches ? std::array{pieces[1], pieces[0]} : std::array{pieces[0], pieces[1]})
    if (p.changed)
      if (Result r = write_buffer_range(p.from, p.to); !r.is_ok()) return r;
  return Result::ok();
}

}  // namespace

Result datafio_read_idx(int chan, std::uint16_t track_no, bool nowait) {
  return read_into_buffer(chan, track_no, nowait, index_size(vurn_work.fcb[chan]));
}

Result datafio_read_track(int chan, std::uint16_t track_no, bool nowait) {
  return read_into_buffer(chan, track_no, nowait, kTrackSize - index_base(vurn_work.fcb[chan]));
}

Result datafio_write_idx() {
  const DataEngine& data = vurn_work.data;
  if (data.owner == kNoOwner) return no_track();
  const vurn_fcb& ch = vurn_work.fcb[data.owner];
  const std::uint32_t base = index_base(ch);
  // Held in place, the index reaches the file only as a whole, when the
  // holding ends: pieces would not change what a kill leaves.
  if (within_one_page(base, base + index_size(ch)) || !data.in_place.empty()) return write_from_buffer(index_size(ch));
  return write_index_pieces(ch);
}

Result datafio_write_track() {
  const DataEngine& data = vurn_work.data;
  return write_from_buffer(data.owner == kNoOwner ? 0 : kTrackSize - index_base(vurn_work.fcb[data.owner]));
}

Result datafio_write_idx_and_data(std::uint32_t offset, const void* data, std::uint32_t size) {
  DataEngine& data_engine = vurn_work.data;
  if (data_engine.owner == kNoOwner) return no_track();
  const vurn_fcb& ch = vurn_work.fcb[data_engine.owner];
  const std::uint32_t base = index_base(ch);
  const std::uint32_t index_end = base + index_size(ch);
  assert(offset >= index_end && offset + size <= kTrackSize);
  assert(within_one_page(base, offset + size));
  // The buffer takes the track's bytes from the end of the index to the
  // record, then the record: the index and the data leave it in one piece.
  std::byte* const buffer = track_buffer().data();
  const std::int64_t track_start = track_offset(data_engine.track_no);
  if (offset > index_end) {
    const std::int64_t got = element_pread(ch.fd, buffer + (index_end - base),
                                            offset - index_end, track_start + index_end);
    if (got < 0) return Result::host_now();
    if (static_cast<std::uint32_t>(got) < offset - index_end) return Result::status(TrackStatus::kShortTrack);
  }
  std::memcpy(buffer + (offset - base), data, size);
  return write_from_buffer(offset + size - base);
}

std::span<std::byte> track_buffer() {
  DataEngine& data = vurn_work.data;
  return data.in_place.empty() ? std::span<std::byte>(data.track) : data.in_place;
}

void datafio_detach_buffer() {
  DataEngine& data = vurn_work.data;
  if (data.in_place.empty()) return;
  std::copy(data.in_place.begin(), data.in_place.end(), data.track.begin());
  data.in_place = {};
}

Result datafio_flush_idx() {
  OverflowHome& home = vurn_work.data.overflow_home;
  Result restored;
  if (home.restore_pending && home.track != kNoTrack && home.chan >= 0) {
    // The mark must come off whatever the command was asked: wait for the lock.
    const vurn_fcb& ch = vurn_work.fcb[home.chan];
    const std::uint32_t offset = index_entry_offset(home.entry, ch.entry_len);
    if (ch.in_use && offset < index_size(ch)) {
      restored = datafio_read_idx(home.chan, home.track, false);
      if (restored.is_ok()) {
        track_buffer()[offset] = home.saved[0];
        restored = datafio_write_idx();
        if (restored.is_ok()) home.restore_pending = false;
      }
    }
  }
  const Result released = datafio_unlock_idx();
  return restored.is_ok() ? released : restored;
}

}  // namespace vurn
