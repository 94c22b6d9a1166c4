// Byte layout of a program library: the 1024-byte header in sectors 0-3 of
// the file, in front of the program sectors and the optional program-name
// index. The file is tracks * 8192 + 20 bytes like every element file; its
// control area (library variant) is in element_format.h.
//
// LIBRARY HEADER (file bytes 0-1023, little-endian)
//   OFFSET SIZE MEANING
//        0  512 program directory: 256 entries of 2 bytes, one per program
//               number: byte 0 a track, byte 1 bits 0-5 a sector offset and
//               bits 6-7 a state (0 loadable); the program's first sector is
//               track * 32 + offset; an entry of 0 means no program
//      512  256 size table: one byte per program, its length in sectors
//      768    3 the three control bytes (copy of the control area's bytes 0-2)
//      771    2 next free sector: 4 without a name index, 32 with one
//      773    8 library name, high-bit (copy of the control area's bytes 5-12)
//      781    1 installed flag (copy of the control area's byte 13)
//      782   21 "MOKAL Program Library", no terminator inside the field
//      803    1 compress flag: storing programs left gaps between them
//      804    2 number of tracks; equals the file's whole-track count
//      806  218 zero
//   Bytes 768-1023 are the information sector.
//
// PROGRAM-NAME INDEX (only when control byte 0, its key length, is not 0):
//   sectors 4-31 of track 0, reached through the record commands with the
//   geometry kLibraryIndexGeometry (element_codec.h); programs then start at
//   track 1 (sector 32).
//
// OBJECT FILE (what the store takes without the assembler flag: a compiled
// program as the assembler writes it and the object keeper reads it)
//   OFFSET SIZE MEANING
//        0   80 object header: "+++", then seven text fields, 1-6 each ended
//               by '\n', 7 by '+', zero behind: 1 title (the program name
//               when none is given), 2 library name, 3 program name,
//               4 program number, 5 size in sectors, 6 compilation errors,
//               7 not used
//       80  ... the program's sectors
#pragma once

#include <cstdint>
#include <string_view>

#include "vurn/format/element_format.h"

namespace vurn {

// Frozen: the header layout of every program library.
inline constexpr std::uint32_t kLibHeaderSize = 1024;
inline constexpr std::uint32_t kLibHeaderSectors = kLibHeaderSize / kSectorSize;
inline constexpr std::uint32_t kLibDirectory = 0;
inline constexpr std::uint32_t kLibDirectorySize = 512;
inline constexpr std::uint32_t kLibSizeTable = 512;
inline constexpr std::uint32_t kLibSizeTableSize = 256;
inline constexpr std::uint32_t kLibInfo = 768;  // the information sector
inline constexpr std::uint32_t kLibInfoSize = 256;

// Offsets within the information sector (file byte = kLibInfo + offset).
inline constexpr std::uint32_t kLiControlBytes = 0;
inline constexpr std::uint32_t kLiNextFree = 3;
inline constexpr std::uint32_t kLiName = 5;
inline constexpr std::uint32_t kLiInstalled = 13;
inline constexpr std::uint32_t kLiMagic = 14;
inline constexpr std::uint32_t kLiCompress = 35;
inline constexpr std::uint32_t kLiTracks = 36;
inline constexpr std::uint32_t kLiZero = 38;
static_assert(kLibInfo + kLiName == 773 && kLibInfo + kLiInstalled == 781);
static_assert(kLibInfo + kLiMagic == 782 && kLibInfo + kLiCompress == 803);
static_assert(kLibInfo + kLiTracks == 804 && kLibInfo + kLiZero == 806);
static_assert(kLibInfo + kLibInfoSize == kLibHeaderSize && kLibHeaderSize == kLibraryIndexBase);
static_assert(kLibDirectorySize + kLibSizeTableSize == kLibInfo);

// Frozen: the magic text of the information sector (21 characters).
inline constexpr std::string_view kLibMagic = "MOKAL Program Library";
static_assert(kLibMagic.size() == kLiCompress - kLiMagic);

// Frozen: the object header in front of a compiled program's sectors.
inline constexpr int kObjectHeaderSize = 80;
inline constexpr std::string_view kObjectHeaderMagic = "+++";

// Next free sector of an empty library.
inline constexpr std::uint16_t kLibFirstSectorPlain = 4;    // behind the header
inline constexpr std::uint16_t kLibFirstSectorIndexed = 32; // behind the name index

// Control byte 0 (key length of the name index) is below this; the library
// number (control byte 2) below kLibraryCount.
inline constexpr std::uint8_t kLibMaxIndexKey = 21;
inline constexpr int kLibraryCount = 64;
inline constexpr int kProgramsPerLibrary = 256;

// A program directory entry (two bytes, read as byte 0 + 256 * byte 1).
inline constexpr std::uint16_t kLibEntryOffsetMask = 0x3F00;  // byte 1 bits 0-5
inline constexpr std::uint16_t kLibEntryStateShift = 14;      // byte 1 bits 6-7

constexpr std::uint32_t lib_entry_first_sector(std::uint16_t entry) {
  return (entry & 0xFFu) * kSectorsPerTrack + ((entry & kLibEntryOffsetMask) >> 8);
}
constexpr std::uint32_t lib_entry_state(std::uint16_t entry) { return entry >> kLibEntryStateShift; }

}  // namespace vurn
