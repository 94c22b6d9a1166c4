// Where the compaction of a data file's track puts its records so that the
// track can be written in page pieces in a fixed order, and a kill between
// or inside those writes leaves every record readable as it was.
//
// A kill can cut a write between the two pages of a track (sys_io.h), so
// the compacted track is written as two pieces, the second page first and
// the first page last, and the new places are chosen for that order:
//  1. The first page holds the head, and with an index of at most 16
//     sectors every entry. Records whose entries lie in it may go anywhere
//     in the first page's data area: their bytes there come with the
//     entries that point at them, in one piece.
//  2. Bytes of the second page are written before the first page's entries
//     change: a record may take bytes there only where no record lies yet.
//     A record whose entry lies in the second page (an index of more than
//     16 sectors) goes wholly into the second page, with its entry.
//  3. A record whose entry's first three bytes straddle the page boundary
//     stays where it is (its place cannot change in one piece).
// So the records of the first page are packed from the data start in entry
// order, as before; records behind them are moved from the top of the track
// down into room that nothing uses, for as long as the topmost fits
// somewhere below itself. Room that no record can take stays a gap (the
// track's gap flag stays set); the free position is the end of the topmost
// record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vurn/format/element_format.h"

namespace vurn {

// A record of the track: its entry's track byte, and its data's.
struct TrackRecord {
  std::uint32_t entry_offset = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct TrackLayout {
  std::vector<std::uint32_t> offset;  // new track byte of each record, in the order given
  std::uint32_t free_position = 0;    // behind the topmost record
  bool gaps_left = false;             // room between records that nobody took
};

// The new places of `records` (in entry order, wholly inside the data area
// from `data_start`, not overlapping) after compaction.
TrackLayout plan_track_compaction(std::span<const TrackRecord> records, std::uint32_t data_start);

}  // namespace vurn
