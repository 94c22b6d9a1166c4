/*
 * Keeps the catalogue as one flat list in which the order by start track and the top-level flag
 * stand in for a tree. cat_build turns header records into top-level entries, and cat_expand
 * inserts the volumes and elements read from their tracks among them. Selection finds the members
 * of a device or volume by walking forward to the next top-level entry, and their owners by
 * walking back, comparing device numbers and volume names.
 */
#include "tapeload/tape/catalogue.h"

#include <cstring>
#include <iterator>
#include <set>

namespace tapeload {
namespace {

template <std::size_t M>
void copy_name(TapeName& to, const std::array<char, M>& from) {
  static_assert(M <= sizeof(TapeName));
  to = {};
  std::memcpy(to.data(), from.data(), M);
}

bool same_name(const TapeName& a, const TapeName& b) { return std::strcmp(a.data(), b.data()) == 0; }

void set_flag(cat_entry& entry, bool selected) {
  entry.flags = static_cast<std::uint8_t>(selected ? entry.flags | kCatSelected : entry.flags & ~kCatSelected);
}

// The nearest entry before `from` that `match` accepts, looking back no
// further than the nearest top-level entry (included).
template <typename Match>
CatPos find_back(CatList& list, CatPos from, Match match) {
  // The step back comes before the test, so `from` itself is never matched and begin() is never
  // passed.
  for (CatPos it = from; it != list.begin();) {
    --it;
    if (match(*it)) return it;
    if (it->top_level()) break;
  }
  return list.end();
}

}  // namespace

CatPos cat_insert_sorted(CatList& list, const cat_entry& entry, CatPos hint) {
  // Passing over equal starts puts a new entry after its equals: with starts 1, 5, 5, 9 a new 5
  // lands just before the 9.
  CatPos it = hint != list.end() && hint->start <= entry.start ? hint : list.begin();
  while (it != list.end() && it->start <= entry.start) ++it;
  return list.insert(it, entry);
}

void cat_unlink(CatList& list, CatPos entry) { list.erase(entry); }

void cat_free(CatList& list) { list.clear(); }

void cat_prune_unselected(CatList& list) {
  list.remove_if([](const cat_entry& e) { return !e.selected(); });
}

CatList cat_copy_list(const CatList& list) { return list; }

void cat_save_list(const CatList& list, CatList& saved) {
  saved = cat_copy_list(list);
  cat_prune_unselected(saved);
}

CatalogueFault cat_build(BlockView header, CatList& list) {
  list.clear();
  CatalogueFault fault = CatalogueFault::kNone;
  std::int32_t start = kFirstStartTrack;
  walk_catalogue(header, [&](const CatalogueRecord& record) {
    // Tested before the range check, which would report this type as a bad label.
    if (record.type == kTypeNoTracks) {
      fault = CatalogueFault::kNoTracks;
      return false;
    }
    if (record.type < kTypeMin || record.type > kTypeMax || record.tracks < 0) {
      fault = CatalogueFault::kBadLabel;
      return false;
    }
    cat_entry entry;
    entry.flags = kCatTopLevel;
    entry.type = record.type;
    entry.device = record.device;
    entry.tracks = record.tracks;
    entry.start = start;
    entry.name1 = record.name1;
    entry.name2 = record.name2;
    entry.attrs3 = record.attrs;
    // Records carry no start of their own; it is the sum of the track counts before them. After
    // records of 3 and 4 tracks the next one starts 7 past kFirstStartTrack.
    start += record.tracks;
    // Inserted from the end: start tracks only grow, so it goes last.
    cat_insert_sorted(list, entry, list.empty() ? list.end() : std::prev(list.end()));
    return true;
  });
  if (fault != CatalogueFault::kNone) list.clear();
  return fault;
}

// Inserting into a std::list leaves `it` valid, and entries that land behind it are reached later
// in the same loop. One pass therefore goes from a device to its volumes and on to their elements.
bool cat_expand(CatList& list, const TrackReader& read) {
  std::set<std::int32_t> tracks_read;
  for (CatPos it = list.begin(); it != list.end(); ++it) {
    if ((it->flags & kCatFromDirectory) != 0 || !(it->is_device() || it->is_volume())) continue;
    // A volume at offset 0 of its device has the same start track as the device, so that track is
    // not read again for it.
    if (!tracks_read.insert(it->start).second) continue;
    const std::uint8_t* block = read(it->start);
    if (block == nullptr) return false;
    const BlockView view(block, kBlockSize);
    if (it->is_device()) {
      it->label = device_label(view);
      walk_volume_table(view, [&](const VolumeRecord& record) {
        cat_entry volume;
        volume.type = static_cast<std::int8_t>(EntryType::kVolume);
        volume.device = it->device;
        copy_name(volume.name1, record.name);
        // Offsets are relative to the owner: a device at 10 with a volume at offset 4 puts the
        // volume at 14, and an element at offset 2 of that volume at 16.
        volume.start = it->start + record.start;
        volume.tracks = record.length;
        cat_insert_sorted(list, volume, it);
      });
    } else {
      it->label = volume_label(view);
      walk_element_directory(view, [&](const ElementRecord& record) {
        cat_entry element;
        // The type byte comes from the tape and may equal that of a device or volume; this flag
        // keeps such an element from being expanded.
        element.flags = kCatFromDirectory;
        element.type = record.type;
        element.device = it->device;
        element.name1 = it->name1;
        copy_name(element.name2, record.name);
        element.start = it->start + record.start;
        element.tracks = record.length;
        element.attrs8 = record.attrs8;
        element.attrs3 = record.attrs3;
        cat_insert_sorted(list, element, it);
      });
    }
  }
  return true;
}

bool cat_any_selected(const CatList& list) {
  for (const cat_entry& e : list)
    if (e.selected()) return true;
  return false;
}

void cat_select_all(CatList& list, bool selected) {
  for (cat_entry& e : list) set_flag(e, selected);
}

// Selecting spreads only downwards, while deselecting also clears the owners, so a device or
// volume does not stay selected once a member was taken out. With device 3, its volume A and
// elements X and Y all selected, deselecting X clears A and device 3 but leaves Y selected.
void cat_set_selected(CatList& list, CatPos entry, bool selected) {
  set_flag(*entry, selected);
  const bool device = entry->is_device();
  const bool volume = entry->is_volume();
  if (device || volume) {
    for (CatPos it = std::next(entry); it != list.end() && !it->top_level(); ++it) {
      if (it->device != entry->device) continue;
      if (volume && (it->is_device() || !same_name(it->name1, entry->name1))) continue;
      set_flag(*it, selected);
    }
  }
  if (selected || device) return;
  const std::uint16_t dev = entry->device;
  if (!volume) {
    const TapeName name = entry->name1;
    const CatPos owner = find_back(list, entry, [&](const cat_entry& e) {
      return e.is_volume() && e.device == dev && same_name(e.name1, name);
    });
    if (owner != list.end()) set_flag(*owner, false);
  }
  // Reached for a volume and for an element alike, so deselecting an element clears both levels
  // above it.
  const CatPos owner = find_back(list, entry, [&](const cat_entry& e) { return e.is_device() && e.device == dev; });
  if (owner != list.end()) set_flag(*owner, false);
}

}  // namespace tapeload
