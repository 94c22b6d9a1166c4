// Reading the legacy elements of an archive tape (layouts in
// legacy_format.h): the records of a data file's tracks, the directory and
// document chains of a text file area, the program table and name directory
// of a program library, and the records of a directory. Pure functions over
// the element's tracks: every field is read within its track, a record,
// slot, entry or link that points outside its track or block makes the
// element corrupt, and every walk ends (a chain that comes back to a block
// it has visited is corrupt).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tapeload/legacy/legacy_format.h"
#include "tapeload/tape/tape_format.h"

namespace tapeload {

using Attributes = std::array<std::uint8_t, kAttributes>;

// Track t (0-based, relative to the element) of an element of `tracks`
// tracks; only called with 0 <= t < tracks. The reference stays valid until
// the next call.
using ElementTrack = std::function<BlockView(int track)>;

// ---- Data files ----------------------------------------------------------------

struct DataFileGeometry {
  int index_sectors = 0;
  int slot_length = 0;
  int key_length = 0;
  bool chained = false;
  int slots_per_track = 0;
};

// The geometry the attributes give; false when they are not those of a
// data file (a corrupt element).
bool data_file_geometry(const Attributes& attrs, DataFileGeometry& out);

// The key of a data file's record, read as high_bit_text reads it (bit 7
// removed, NUL bytes dropped) into a fixed array: no allocation for each
// record. It holds no NUL of its own, so c_str() is the whole key.
class RecordKey {
 public:
  // The key in the first `max` (at most kKeyMax) bytes of `field`.
  void read(std::span<const std::uint8_t> field, std::size_t max) {
    const std::size_t end = std::min({field.size(), max, static_cast<std::size_t>(kKeyMax)});
    // Counted in a local: a store through the char array could otherwise
    // change size_ for the compiler, which then reloads it for every byte.
    std::size_t size = 0;
    for (std::size_t i = 0; i < end; ++i) {
      const std::uint8_t byte = field[i];
      const char c = static_cast<char>(byte & kSevenBits);
      text_[size] = c;  // a NUL is overwritten by the next character or ends the key
      size += c != '\0' ? 1 : 0;
      if ((byte & kHighBit) == 0) break;
    }
    text_[size] = '\0';
    size_ = size;
  }
  const char* c_str() const { return text_.data(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {text_.data(), size_}; }
  friend bool operator==(const RecordKey& a, const RecordKey& b) { return a.view() == b.view(); }

 private:
  std::array<char, kKeyMax + 1> text_ = {};
  std::size_t size_ = 0;
};

struct DataRecord {
  int slot = 0;                        // index of its slot in the track
  RecordKey key;
  std::span<const std::uint8_t> data;  // inside the track
};

// Hands each record of one track to `take` (called with a const
// DataRecord&, valid for that call only) in slot order; false when a record
// lies outside the track (the file is corrupt; records before it were
// handed over). A template: it runs once for each record of a conversion.
template <typename Take>
bool walk_data_track(BlockView track, const DataFileGeometry& g, Take&& take) {
  DataRecord record;
  const auto key_length = static_cast<std::size_t>(g.key_length);
  for (int slot = 0; slot < g.slots_per_track; ++slot) {
    const std::size_t at = kDataSlotsStart + static_cast<std::size_t>(slot * g.slot_length);
    const std::uint8_t head = track[at];
    const int state = head >> kSlotStateShift;
    if (state == kSlotStateFree || state == kSlotStateFreeToo || head == 0) continue;
    const std::size_t position = static_cast<std::size_t>(head & kDataSectorMask) * kSectorSize + track[at + 1];
    const auto length = static_cast<std::size_t>(track[at + 2] == 0 ? kFullLength : track[at + 2]);
    if (position + length > kBlockSize) return false;
    record.slot = slot;
    record.key.read(track.subspan(at + kSlotKey, key_length), key_length);
    record.data = track.subspan(position, length);
    take(static_cast<const DataRecord&>(record));
  }
  return true;
}

// ---- Text file areas -------------------------------------------------------------

struct OldDocument {
  std::string name;
  std::uint32_t timestamp = 0;
  int type = 0;
  int first_track = 0;
  int first_sector = 0;
};

struct OldTextDirectory {
  bool has_area_stamp = false;
  std::uint32_t area_timestamp = 0;
  std::vector<OldDocument> documents;
};

// Reads the directory of a text file area of `tracks` tracks; false when
// its attributes do not describe one inside the element, or a document's
// type is outside 0-99 (corrupt).
bool read_text_directory(const ElementTrack& track, int tracks, const Attributes& attrs, OldTextDirectory& out);

// Hands the text of a document to `take` piece by piece, in order; false
// when a block of its chain lies outside the element or the chain comes back
// to a block it has visited (corrupt; the pieces before were handed over).
bool walk_document(const ElementTrack& track, int tracks, const OldDocument& document,
                   const std::function<void(std::span<const std::uint8_t>)>& take);

// ---- Program libraries -----------------------------------------------------------

struct OldProgram {
  int number = 0;
  int first_sector = 0;  // relative to the element
  int sectors = 0;
  int state = 0;         // the two state bits (bits 7-6 of the entry's second byte)
  std::string name;      // named libraries
};

struct OldLibrary {
  bool named = false;
  std::vector<OldProgram> programs;  // in program-number order
};

// Reads the header of a library of `tracks` tracks: every program of the
// table (in named libraries only those with a used name entry; a size of 0
// is no program). False when a program lies outside the element or on its
// header (corrupt).
bool read_old_library(BlockView track0, int tracks, const Attributes& attrs, OldLibrary& out);

// ---- Directories -----------------------------------------------------------------

struct DirectoryGeometry {
  int first_sector = 0;
  int record_length = 0;
  int key_length = 0;
  int records_per_track = 0;
};

// False when the attributes describe no directory: a key length of 0 or
// above 20, a key as long as the record, or no record in a track.
bool directory_geometry(const Attributes& attrs, DirectoryGeometry& out);

struct DirectoryRecord {
  std::string key;
  std::span<const std::uint8_t> data;  // the record from the key length on
};

// Hands each record of one track to `take` in order.
void walk_directory_track(BlockView track, const DirectoryGeometry& g,
                          const std::function<void(const DirectoryRecord&)>& take);

// ---- Shared --------------------------------------------------------------------

// A high-bit string of at most `max` bytes: it ends after its byte without
// bit 7; bit 7 is removed, NUL bytes are dropped.
std::string high_bit_text(std::span<const std::uint8_t> field, std::size_t max);

}  // namespace tapeload
