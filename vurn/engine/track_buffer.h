// The engine position of the keyed-file code: the one track buffer with the
// identity of the track it holds, the index lock held, and where the current
// command stands in the track (entry, record, overflow home). Process-global,
// reset at logon; nothing in it is trusted across commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vurn/format/element_format.h"

namespace vurn {

inline constexpr std::uint16_t kNoTrack = 0xFFFF;
inline constexpr std::uint16_t kNoOwner = 0xFFFF;

// The index lock a process holds: at most one, always released before a
// command returns. The range is kept as taken, so the release gives back
// exactly those bytes on exactly that descriptor.
struct IndexLockState {
  int chan = -1;                  // -1: none held
  std::uint16_t track = 0;
  int fd = -1;
  LockRange range{0, 0};
};

// The home entry of a record a command follows or moves to another track,
// as it was found. The record commands leave it unmarked on disk and replace
// it in one write; restore_pending would say that this process marked it
// (datafio_flush_idx then takes the mark off), which none of them does now.
struct OverflowHome {
  int chan = -1;                   // channel of the file
  std::uint16_t track = kNoTrack;  // kNoTrack: none
  std::uint16_t entry = 0;         // entry index in that track
  std::array<std::byte, kMaxEntryLength> saved{};  // the entry as it was
  bool restore_pending = false;
};

// An overflow entry a rewrite abandons; the record command marks it deleted.
struct LeftOverflow {
  std::uint16_t track = kNoTrack;
  std::uint16_t entry = 0;
};

struct DataEngine {
  int current_chan = -1;           // channel of the command at work

  // The track buffer: the index sectors (or the whole track) of one track of
  // one channel, from the start of its index (a library's: track byte 1024).
  std::array<std::byte, kTrackSize> track{};
  std::uint16_t owner = kNoOwner;  // channel whose track it holds
  std::uint16_t track_no = kNoTrack;
  // Not empty: the buffer is instead the track's bytes where a held file's
  // image keeps them (from the start of its index to the track's end), so
  // that a file built in memory is not copied out and back for every
  // record; a change there is in the image at once.
  std::span<std::byte> in_place;

  // The buffer holds no track.
  void forget() {
    owner = kNoOwner;
    track_no = kNoTrack;
    in_place = {};
  }
  // Second buffer, used only while a track is compacted.
  std::array<std::byte, kTrackSize> compaction{};

  IndexLockState index_lock;

  // Where the command stands in the buffered track.
  std::uint16_t entry_index = 0;   // current entry
  std::uint16_t home_track = kNoTrack;
  std::uint16_t record_length = 0; // 0 reads as 256
  std::uint32_t record_offset = 0; // record's byte in the track
  OverflowHome overflow_home;
  LeftOverflow left_overflow;
  std::uint16_t search_start = kNoTrack;  // track where the search for room began
};

}  // namespace vurn
