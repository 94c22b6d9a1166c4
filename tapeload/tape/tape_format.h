// The archive tape as the legacy system's archive utility writes it: the
// block size, the header and catalogue of the first block, the device and
// volume tracks that expand the catalogue, and where a track lies on the
// cartridges. Every value here is frozen by tapes already written.
//
// Strings on the tape are high-bit strings: bit 7 set on every character
// but the last. BE16 is a signed 16-bit big-endian value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tapeload {

// One block = one track of the legacy system.
inline constexpr std::size_t kBlockSize = 8192;
using Block = std::array<std::uint8_t, kBlockSize>;
using BlockView = std::span<const std::uint8_t, kBlockSize>;

inline constexpr std::size_t kSectorSize = 256;

// A high-bit string's marker bit and its character bits.
inline constexpr std::uint8_t kHighBit = 0x80;
inline constexpr std::uint8_t kSevenBits = 0x7F;

// ---- Header block ----------------------------------------------------------
//
// Block 0 of cartridge 1; every further cartridge begins with a block of the
// same form, its label. The fields follow one another:
//
//   OFFSET  SIZE   MEANING
//   0       var    label mark, high-bit string "/++++++/"
//   -       var    archive name, high-bit string (at most kNameMax)
//   -       1      cartridge number (cartridge 1: 1)
//   -       1      archive mark, one character (bit 7 removed)
//   -       var    archive date, high-bit string (at most kHeaderTextMax)
//   -       var    archive time, high-bit string (at most kHeaderTextMax)
//   -       2      tracks per cartridge (tpt), BE16
//   1024    var    catalogue: entries in tape order up to the first whose
//                  type byte is kCatalogueEnd, or to the end of the block
inline constexpr const char* kLabelMark = "/++++++/";
inline constexpr std::size_t kLabelMarkLength = 8;
inline constexpr std::size_t kCatalogueOffset = 1024;
inline constexpr std::uint8_t kCatalogueEnd = 0x7F;
// Names on the tape (archive, device, volume, element) have at most 9
// characters; the date and time texts are read for at most 16.
inline constexpr std::size_t kNameMax = 9;
inline constexpr std::size_t kHeaderTextMax = 16;
// The cartridge formulas divide by tpt - 1: a smaller tpt is no archive.
inline constexpr int kTracksPerCartridgeMin = 2;

// ---- Catalogue entry -------------------------------------------------------
//
//   SIZE   MEANING
//   1      type, signed: -1 device, 0 volume, 1 resident area, 2 data file,
//          3 text file area, 4 program library, 5 directory, 6 work file;
//          63 ('?') marks an entry whose tracks are missing
//   1      device, low 5 bits
//   var    name 1, high-bit string (at most kNameMax)
//   var    name 2, high-bit string (at most kNameMax)
//   2      track count, BE16
//   2      (skipped)
//   3      attributes
// The start track of an entry is the running sum of the track counts before
// it, beginning at 1 (track 0 is the header block).
enum class EntryType : std::int8_t {
  kDevice = -1,
  kVolume = 0,
  kResident = 1,
  kDataFile = 2,
  kTextArea = 3,
  kLibrary = 4,
  kDirectory = 5,
  kWorkFile = 6,
};
inline constexpr std::int8_t kTypeMin = -1;
inline constexpr std::int8_t kTypeMax = 6;
inline constexpr std::int8_t kTypeNoTracks = 63;
inline constexpr std::uint8_t kDeviceMask = 0x1F;
inline constexpr std::size_t kCatalogueSkipped = 2;
inline constexpr std::size_t kAttributes = 3;
inline constexpr int kFirstStartTrack = 1;

// ---- Device track (the first track of a device entry) ----------------------
//
//   OFFSET  SIZE   MEANING
//   80      8      device label bytes
//   88      1      device label byte
//   89      var    two high-bit strings of the device label
//   272     752    volume table: 47 entries of 16 bytes
//
// Volume table entry (empty when its first byte is 0):
//   0       8      volume name, high-bit string padded with 0xA0
//   8       2      start track relative to the device's start track, BE16
//   14      2      length in tracks, BE16
inline constexpr std::size_t kDeviceLabelOffset = 80;
inline constexpr std::size_t kDeviceLabelFixed = 9;   // bytes 80-88 as they are
inline constexpr int kDeviceLabelStrings = 2;
inline constexpr std::size_t kVolumeTableOffset = 272;
inline constexpr int kVolumeTableEntries = 47;
inline constexpr std::size_t kVolumeEntrySize = 16;
inline constexpr std::size_t kVolumeEntryStart = 8;
inline constexpr std::size_t kVolumeEntryLength = 14;
static_assert(kVolumeTableOffset + kVolumeTableEntries * kVolumeEntrySize == kCatalogueOffset);

// ---- Volume track (the first track of a volume) ----------------------------
//
//   OFFSET  SIZE   MEANING
//   0       5      volume label bytes
//   5       var    volume name, high-bit string; one byte; three high-bit
//                  strings: the rest of the volume label
//   2048    6144   element directory, sectors 8-31: 9 entries from byte 24
//                  of sector 8, 10 entries from byte 0 of sectors 9 to 31
//
// Element directory entry (empty when its first byte is 0 or 0xFF):
//   0       8      element name, high-bit string padded with 0xA0
//   8       8      attribute bytes
//   16      1      type
//   17      2      start track relative to the volume's start track, BE16
//   19      2      length in tracks, BE16
//   21      3      attribute bytes
inline constexpr std::size_t kVolumeLabelFixed = 5;
inline constexpr int kVolumeLabelStrings = 3;
inline constexpr int kDirectoryFirstSector = 8;
inline constexpr int kDirectoryLastSector = 31;
inline constexpr std::size_t kDirectoryFirstOffset = 24;
inline constexpr int kFirstSectorEntries = 9;
inline constexpr int kSectorEntries = 10;
inline constexpr std::size_t kElementEntrySize = 24;
inline constexpr std::size_t kElementEntryAttrs8 = 8;
inline constexpr std::size_t kElementEntryType = 16;
inline constexpr std::size_t kElementEntryStart = 17;
inline constexpr std::size_t kElementEntryLength = 19;
inline constexpr std::size_t kElementEntryAttrs3 = 21;
static_assert(kDirectoryFirstOffset + kFirstSectorEntries * kElementEntrySize <= kSectorSize);
static_assert(kSectorEntries * kElementEntrySize <= kSectorSize);
static_assert((kDirectoryLastSector + 1) * kSectorSize == kBlockSize);

// Names in the fixed 8-byte fields of the two tables.
inline constexpr std::size_t kTableNameSize = 8;
inline constexpr std::uint8_t kEmptyEntry = 0;
inline constexpr std::uint8_t kFreeEntry = 0xFF;

// The label kept for a device or volume entry: zero-filled, its strings
// high-bit strings again.
inline constexpr std::size_t kLabelSize = 80;

// ---- Tracks on cartridges --------------------------------------------------
//
// Every cartridge holds tpt blocks and begins with its label (the header on
// cartridge 1). The header is track 0; track t >= 1 lies on cartridge
// (t - 1) / (tpt - 1) + 1 at block (t - 1) mod (tpt - 1) + 1. tpt must be at
// least kTracksPerCartridgeMin.
constexpr int track_cartridge(int track, int tpt) { return track < 1 ? 1 : (track - 1) / (tpt - 1) + 1; }
constexpr int track_block(int track, int tpt) { return track < 1 ? 0 : (track - 1) % (tpt - 1) + 1; }
// The track of block `block` (>= 1) of cartridge `cartridge`; block 0 of
// cartridge 1 is track 0, block 0 of any other cartridge is its label.
constexpr int block_track(int cartridge, int block, int tpt) {
  return cartridge == 1 ? block : (cartridge - 1) * (tpt - 1) + block;
}
static_assert(track_cartridge(9, 10) == 1 && track_block(9, 10) == 9);
static_assert(track_cartridge(10, 10) == 2 && track_block(10, 10) == 1);
static_assert(track_cartridge(18, 10) == 2 && track_block(18, 10) == 9);
static_assert(block_track(2, 1, 10) == 10 && block_track(1, 9, 10) == 9);

}  // namespace tapeload
