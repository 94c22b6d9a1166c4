// Placing a record's data inside a track of a keyed file: over its old
// place, at the track's free position, after compacting the track, or in
// another track reached through the overflow chain.
//
// Invariant: a record lies wholly inside the data area of its track (from
// the data start to byte 8192 at most); compaction packs the records of a
// track from the data start in entry order and moves the process's own
// record lock with its record.
#pragma once

#include <cstdint>

#include "vurn/keyed/keyed_search.h"

namespace vurn {

// Where a record goes: in, the entry the search located (the buffer holds
// its track under the index lock); out, the entry and track byte that take
// the data. The buffered track's head (free position, gap flag) is updated
// but not written: the caller writes the index after the data.
struct Placement {
  std::uint16_t track = 0;
  std::uint16_t entry = 0;
  std::uint32_t offset = 0;  // track byte of the record
  // The data goes over the entry's own record, which it shortens: the
  // record's bytes are in use until the entry says the new length, so the
  // two must change in one write, which lies in the track's first page
  // (a record ending behind it moves instead).
  bool shortens_in_place = false;
};

// Makes room for a record of `length` bytes (1-256) at the placement's
// entry, moving it to a free entry of another track when its own has no
// room even after compaction. Nothing but a compaction is written here: the
// entry a move leaves (noted as the overflow home, not marked on disk) keeps
// its record until the caller stores the pointer, and a move out of an
// overflow entry notes that entry to be deleted afterwards. Status 2 when
// the file has no room left.
[[nodiscard]] Result datafio_locate_record(Search& s, Placement& place, std::uint32_t length);

// Compacts the buffered track (a data file's): packs its records from the
// data start, reclaims its deleted entries and writes the whole track.
// `fits` when `length` bytes now fit behind the records; not when they do
// not or when a record of the track is locked by another process (nothing
// changed).
[[nodiscard]] Result datafio_alloc_record(Search& s, std::uint32_t length, bool& fits);

}  // namespace vurn
