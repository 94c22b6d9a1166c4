// The catalogue of an archive tape in memory: its entries in a list ordered
// by start track, built from the header's catalogue and expanded by the
// device and volume tracks; the selection the user makes on it and how a
// selection spreads to the members of a device or volume.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>

#include "tapeload/tape/tape_codec.h"
#include "tapeload/tape/tape_format.h"

namespace tapeload {

// Flags of an entry.
inline constexpr std::uint8_t kCatSelected = 0x01;
inline constexpr std::uint8_t kCatTopLevel = 0x02;       // read from the header's catalogue
inline constexpr std::uint8_t kCatFromDirectory = 0x04;  // read from a volume's element
                                                         // directory: never expanded
// The device number of an entry that the conversion redirects to the
// chosen target device.
inline constexpr std::uint16_t kRedirectedDevice = 88;

struct cat_entry {
  std::uint8_t flags = 0;
  std::int8_t type = 0;          // EntryType, or any value an element directory holds
  std::uint16_t device = 0;
  std::int16_t tracks = 0;       // track count
  std::int32_t start = 0;        // start track
  TapeName name1 = {};           // the volume name, or the device's first name
  TapeName name2 = {};           // the element name
  Label label = {};              // devices and volumes, once expanded
  std::array<std::uint8_t, 8> attrs8 = {};
  std::array<std::uint8_t, kAttributes> attrs3 = {};

  bool selected() const { return (flags & kCatSelected) != 0; }
  bool top_level() const { return (flags & kCatTopLevel) != 0; }
  bool is_device() const { return type == static_cast<std::int8_t>(EntryType::kDevice); }
  bool is_volume() const { return type == static_cast<std::int8_t>(EntryType::kVolume); }
};

// Doubly linked, ordered by start track; entries with equal start tracks
// keep their order of insertion.
using CatList = std::list<cat_entry>;
using CatPos = CatList::iterator;

// Inserts `entry` before the first entry with a larger start track. The
// search begins at `hint` when its start is not larger than the entry's
// (the entries before it cannot be larger then), else at the list's start.
CatPos cat_insert_sorted(CatList& list, const cat_entry& entry, CatPos hint);
inline CatPos cat_insert_sorted(CatList& list, const cat_entry& entry) {
  return cat_insert_sorted(list, entry, list.begin());
}
void cat_unlink(CatList& list, CatPos entry);
void cat_free(CatList& list);
void cat_prune_unselected(CatList& list);
// A copy of the list; the second list of the conversion holds the entries
// being converted: the selected ones.
CatList cat_copy_list(const CatList& list);
void cat_save_list(const CatList& list, CatList& saved);

// ---- Building and expanding --------------------------------------------------

enum class CatalogueFault {
  kNone,
  kNoTracks,  // an entry of type 63: its tracks are missing from the tape
  kBadLabel,  // a type outside -1..6, or a negative track count
};

// Builds the top-level entries from the catalogue of a header block into
// `list` (emptied first). On a fault `list` is left empty.
CatalogueFault cat_build(BlockView header, CatList& list);

// Reads one track of the tape: its kBlockSize bytes, valid until the next
// read; null when it cannot be read (the reader has said why).
using TrackReader = std::function<const std::uint8_t*(int track)>;

// Expands the list: for every device and volume entry (except elements of
// an element directory) the track at its start gives its label and the
// entries of its volume table or element directory, inserted in order. A
// device or volume track is read once, however many entries name it, so
// the walk ends on any tape. False when a track could not be read.
bool cat_expand(CatList& list, const TrackReader& read);

// ---- Selection -----------------------------------------------------------------

bool cat_any_selected(const CatList& list);
void cat_select_all(CatList& list, bool selected);
// Sets the selection of one entry and spreads it: a device gives it to the
// following entries of its device, a volume to the following entries of its
// device and volume name, both up to the next top-level entry; deselecting a
// volume deselects its device entry, deselecting an element its volume and
// device entries.
void cat_set_selected(CatList& list, CatPos entry, bool selected);

}  // namespace tapeload
