/*
 * Decodes legacy elements from raw track bytes into plain structures. For data files and
 * directories the attribute bytes are first checked and turned into a geometry, and the track
 * walkers then rely on its numbers without testing them again. A text area's directory gives the
 * start of each document's chain, which walk_document follows and checks; a library's header is
 * decoded from its first track alone. The functions that fill an `out` argument build a local
 * result and store it only on success, so a false return leaves the caller's object as it was.
 */
#include "tapeload/legacy/legacy_codec.h"

#include <set>
#include <utility>

namespace tapeload {
namespace {

constexpr int kSectorBytes = static_cast<int>(kSectorSize);

int be16_at(BlockView block, std::size_t at) { return block[at] << 8 | block[at + 1]; }

std::uint32_t be32_at(BlockView block, std::size_t at) {
  return static_cast<std::uint32_t>(block[at]) << 24 | static_cast<std::uint32_t>(block[at + 1]) << 16 |
         static_cast<std::uint32_t>(block[at + 2]) << 8 | block[at + 3];
}

int length_byte(std::uint8_t byte) { return byte == 0 ? kFullLength : byte; }

bool unused(std::uint8_t first) { return first == kUnusedEntry || first == kFreedEntry; }

// A name of a directory field: its high-bit text with the blanks that pad
// it cut off.
std::string field_name(BlockView block, std::size_t at, std::size_t size) {
  std::string name = high_bit_text(block.subspan(at, size), size);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Where the directory entries of a text file area lie: sector `sector`
// (relative to the element) and the offsets of its entries.
struct DirectorySector {
  int sector = 0;
  std::size_t first = 0;  // offset of its first entry
};

}  // namespace

// Reading stops at the first byte without bit 7, at `max` or at the end of the field, whichever
// comes first. C1 C2 43 44 gives "ABC"; a byte 80 adds nothing and reading goes on, while a byte
// 00 adds nothing and ends the string.
std::string high_bit_text(std::span<const std::uint8_t> field, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < field.size() && i < max; ++i) {
    const std::uint8_t byte = field[i];
    const char c = static_cast<char>(byte & kSevenBits);
    if (c != '\0') out += c;
    if ((byte & kHighBit) == 0) break;
  }
  return out;
}

// ---- Data files ----------------------------------------------------------------

bool data_file_geometry(const Attributes& attrs, DataFileGeometry& out) {
  DataFileGeometry g;
  g.index_sectors = attrs[0] & kDataSectorMask;
  g.slot_length = attrs[1] & kDataSectorMask;
  g.key_length = attrs[2] & kDataKeyMask;
  g.chained = (attrs[2] & kDataChained) != 0;
  if (g.index_sectors < 1 || g.slot_length < kDataSlotMin || g.slot_length > kDataSlotMax ||
      g.key_length > kKeyMax || g.slot_length != g.key_length + static_cast<int>(kSlotKey))
    return false;
  // Rounded down, so that each slot ends inside the index sectors. With 4 index sectors and a key
  // length of 10 the slot length is 13, and (1024 - 2) / 13 gives 78 slots with 8 bytes left over.
  g.slots_per_track = (g.index_sectors * kSectorBytes - static_cast<int>(kDataSlotsStart)) / g.slot_length;
  out = g;
  return true;
}

// ---- Text file areas -------------------------------------------------------------

bool read_text_directory(const ElementTrack& track, int tracks, const Attributes& attrs, OldTextDirectory& out) {
  const int first = attrs[0];
  // Capped at the size of the element, so that the loop below never asks for a track beyond it.
  // The end is exclusive: a0 = 2 and a1 = 1 read sectors 2 to 31 of track 0.
  const int end = std::min(attrs[1] * kTrackSectors, tracks * kTrackSectors);
  if (first < 1 || first >= kTrackSectors || end <= first) return false;
  OldTextDirectory dir;
  for (int sector = first; sector < end; ++sector) {
    // Fetched anew for each sector, as the directory may run over several tracks.
    const BlockView block = track(sector / kTrackSectors);
    const std::size_t base = static_cast<std::size_t>(sector % kTrackSectors) * kSectorSize;
    const std::size_t first_entry = sector == first ? kAreaHead : 0;
    for (std::size_t off = first_entry; off + kDocEntrySize <= kSectorSize; off += kDocEntrySize) {
      const std::size_t at = base + off;
      if (unused(block[at])) continue;
      std::string name = field_name(block, at + kDocName, kDocNameSize);
      // The position counts as well as the name: the same entry further on in a sector is taken as
      // a document. If several sectors begin with a stamp, the last one read wins.
      if (off == first_entry && name == kAreaStampName &&
          high_bit_text(block.subspan(at + kDocMark, 4), 4) == kAreaStampMark) {
        dir.has_area_stamp = true;
        dir.area_timestamp = be32_at(block, at + kDocTimestamp);
        continue;
      }
      OldDocument doc;
      doc.name = std::move(name);
      doc.timestamp = be32_at(block, at + kDocTimestamp);
      doc.type = block[at + kDocType];
      // The start of the chain is stored unchecked; walk_document tests it against the element
      // when it gets there.
      doc.first_sector = block[at + kDocSector] & kDataSectorMask;
      doc.first_track = be16_at(block, at + kDocTrack);
      if (doc.type > kDocTypeMax) return false;
      dir.documents.push_back(std::move(doc));
    }
  }
  out = std::move(dir);
  return true;
}

// The spans given to `take` point into the current track, which is valid only until the next call
// of `track`, so `take` must copy what it wants to keep.
bool walk_document(const ElementTrack& track, int tracks, const OldDocument& document,
                   const std::function<void(std::span<const std::uint8_t>)>& take) {
  // Block starts already read. There are finitely many of them inside the element, so a chain that
  // loops is found and the walk ends.
  std::set<std::pair<int, int>> visited;
  int t = document.first_track;
  int s = document.first_sector;
  while (t != 0) {
    // A block may not run over the end of its track, so it starts at sector 28 at the latest.
    if (t >= tracks || s + kChainBlockSectors > kTrackSectors || !visited.insert({t, s}).second) return false;
    const BlockView block = track(t);
    int next_track = 0;
    int next_sector = 0;
    for (int i = 0; i < kChainBlockSectors; ++i) {
      const std::size_t at = static_cast<std::size_t>(s + i) * kSectorSize;
      const auto used = static_cast<std::size_t>(length_byte(block[at]));
      // A used length of 10 gives the 6 bytes from byte 4 on; a length of 4 or less means a sector
      // without text.
      if (used > kTextStart) take(block.subspan(at + kTextStart, used - kTextStart));
      if (i + 1 == kChainBlockSectors) {
        next_sector = block[at + kLinkSector] & kDataSectorMask;
        next_track = be16_at(block, at + kLinkTrack);
      }
    }
    t = next_track;
    s = next_sector;
  }
  return true;
}

// ---- Program libraries -----------------------------------------------------------

bool read_old_library(BlockView track0, int tracks, const Attributes& attrs, OldLibrary& out) {
  OldLibrary lib;
  lib.named = (attrs[0] & kDataSectorMask) != 0;
  // The count is a byte, so 0 stands for the full 256 entries.
  const int names = attrs[1] == 0 ? kLibraryPrograms : attrs[1];
  // Where the header ends: behind the info sector, or behind the name
  // directory.
  int header_sectors = kLibraryHeaderSectors;
  std::array<std::string, kLibraryPrograms> program_names;
  std::array<bool, kLibraryPrograms> has_name = {};
  if (lib.named) {
    std::size_t at = kNameDirectory;
    int in_sector = kInfoSectorNames;
    for (int i = 0; i < names; ++i) {
      if (in_sector == 0) {
        // Entries do not cross sectors. The ten of the info sector end at byte 1021, and the next
        // one starts at 1024.
        at = (at / kSectorSize + 1) * kSectorSize;
        in_sector = kSectorNames;
      }
      if (at + kNameEntrySize > kBlockSize) break;
      if (!unused(track0[at])) {
        const int number = track0[at + kNameEntryProgram];
        // The first used entry for a program number gives its name; later ones are ignored.
        if (!has_name[static_cast<std::size_t>(number)]) {
          has_name[static_cast<std::size_t>(number)] = true;
          program_names[static_cast<std::size_t>(number)] = field_name(track0, at, kDocNameSize);
        }
      }
      // Unused entries count as header too. With 15 entries the directory reaches into sector 4,
      // so programs may start from sector 5 on.
      header_sectors = static_cast<int>(at / kSectorSize) + 1;
      at += kNameEntrySize;
      --in_sector;
    }
  }
  for (int number = 0; number < kLibraryPrograms; ++number) {
    const std::size_t entry = kProgramTable + static_cast<std::size_t>(number) * 2;
    if (track0[entry] == 0 && track0[entry + 1] == 0) continue;
    if (lib.named && !has_name[static_cast<std::size_t>(number)]) continue;
    OldProgram p;
    p.number = number;
    // The bytes 02 45 mean track 2, sector 5, state 1: the first sector is 2 * 32 + 5 = 69.
    p.first_sector = track0[entry] * kTrackSectors + (track0[entry + 1] & kProgramSectorMask);
    p.state = (track0[entry + 1] & kProgramStateMask) >> kSlotStateShift;
    p.sectors = track0[kProgramSizes + static_cast<std::size_t>(number)];
    // Tested before the range check, so that an entry of size 0 with a stray position does not
    // make the whole library corrupt.
    if (p.sectors == 0) continue;
    if (p.first_sector < header_sectors || p.first_sector + p.sectors > tracks * kTrackSectors) return false;
    p.name = std::move(program_names[static_cast<std::size_t>(number)]);
    lib.programs.push_back(std::move(p));
  }
  out = std::move(lib);
  return true;
}

// ---- Directories -----------------------------------------------------------------

bool directory_geometry(const Attributes& attrs, DirectoryGeometry& out) {
  DirectoryGeometry g;
  g.first_sector = attrs[0] & kDirSectorMask;
  g.record_length = length_byte(attrs[1]);
  g.key_length = attrs[2] & kDirKeyMask;
  // The key must be shorter than the record, which leaves at least one byte of data and keeps the
  // span lengths in walk_directory_track positive.
  if (g.key_length < 1 || g.key_length > kKeyMax || g.key_length >= g.record_length) return false;
  // With first sector 1 and records of 100 bytes, (8192 - 256) / 100 gives 79 records; the rest of
  // the track is not read.
  g.records_per_track = (static_cast<int>(kBlockSize) - g.first_sector * kSectorBytes) / g.record_length;
  if (g.records_per_track < 1) return false;
  out = g;
  return true;
}

void walk_directory_track(BlockView track, const DirectoryGeometry& g,
                          const std::function<void(const DirectoryRecord&)>& take) {
  for (int i = 0; i < g.records_per_track; ++i) {
    const std::size_t at = static_cast<std::size_t>(g.first_sector * kSectorBytes + i * g.record_length);
    const std::uint8_t first = track[at];
    if (first == kNoRecord || first == kFreeRecord) continue;
    DirectoryRecord record;
    const auto key_length = static_cast<std::size_t>(g.key_length);
    // The marker byte 1 would otherwise be decoded as a key of one character. The key field keeps
    // its full width even then, so the data starts at the same offset.
    if (first != kEmptyKeyRecord) record.key = high_bit_text(track.subspan(at, key_length), key_length);
    record.data = track.subspan(at + key_length, static_cast<std::size_t>(g.record_length) - key_length);
    take(record);
  }
}

}  // namespace tapeload
