// The elements of the legacy system as an archive tape carries them: the
// layouts of data files, text file areas, program libraries and directories
// inside their tracks (one track = one tape block of kBlockSize bytes, 32
// sectors of kSectorSize), and the meaning of the three attribute bytes a0
// a1 a2 of their catalogue entries. Resident areas and work files are plain
// tracks. Every value here is frozen by tapes already written.
//
// Multi-byte numbers are big-endian (BE16, BE32) like every other number of
// the tape, except the next free sector of a library's info sector, which is
// little-endian. Strings are high-bit strings (tape_format.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tapeload/tape/tape_format.h"

namespace tapeload {

inline constexpr int kTrackSectors = static_cast<int>(kBlockSize / kSectorSize);
// A length byte of 0 (of a record, a sector's text, a directory's records)
// stands for 256.
inline constexpr int kFullLength = 256;

// ---- Data file (type 2) ------------------------------------------------------
//
// Attributes: a0 low 5 bits index sectors per track (1-31); a1 low 5 bits
// slot length (3-23); a2 low 6 bits key length (slot length = key length +
// 3), bit 7: records are chained in record-number order.
//
// Each track: from byte 2, (a0 * 256 - 2) / slot length index slots:
//   OFFSET  SIZE   MEANING
//   0       1      bits 7-6 state, bits 4-0 sector of the record's data
//   1       1      offset of the data in that sector
//   2       1      record length (0 = 256)
//   3       var    key, high-bit string of at most the key length (<= 20)
// State 01 and 11: free. State 00 with byte 0 = 0: empty. State 00
// otherwise and state 10: a record, lying wholly inside the track.
inline constexpr std::size_t kDataSlotsStart = 2;
inline constexpr std::uint8_t kDataSectorMask = 0x1F;
inline constexpr std::uint8_t kDataKeyMask = 0x3F;
inline constexpr std::uint8_t kDataChained = 0x80;
inline constexpr std::uint8_t kSlotStateShift = 6;
inline constexpr int kSlotStateFree = 1;        // 01
inline constexpr int kSlotStateFreeToo = 3;     // 11
inline constexpr int kDataSlotMin = 3;
inline constexpr int kDataSlotMax = 23;
inline constexpr std::size_t kSlotKey = 3;
inline constexpr int kKeyMax = 20;

// ---- Text file area (type 3) -------------------------------------------------
//
// Attributes: a0 the first directory sector (1-31, of track 0); the
// directory ends before sector a1 * 32 (sectors counted over the element).
// The first directory sector holds a 36-byte head and 6 entries, every
// further sector 7 entries of 36 bytes:
//   OFFSET  SIZE   MEANING
//   0       20     document name, high-bit string (first byte 0 or 0xFF:
//                  no entry)
//   20      4      (the area's own entry: high-bit text "EFS")
//   24      4      timestamp, BE32
//   28      1      document type (0-99)
//   29      1      first sector of the document's chain (low 5 bits)
//   30      2      first track of the chain, BE16
//   32      4      (unused)
// An entry named "/WPEFSTS" with "EFS" at byte 20 that is the first entry
// of its sector is no document: its timestamp is the area's.
//
// A document is a chain of blocks of 4 sectors from (first track, first
// sector). Every sector: byte 0 its used length (0 = 256), bytes 4 to
// length - 1 text. The last sector of a block links the next block: byte 1
// (low 5 bits) its sector, bytes 2-3 (BE16) its track; track 0 ends the
// chain (a first track 0 is an empty document).
inline constexpr std::size_t kAreaHead = 36;
inline constexpr std::size_t kDocEntrySize = 36;
inline constexpr std::size_t kDocName = 0;
inline constexpr std::size_t kDocNameSize = 20;
inline constexpr std::size_t kDocMark = 20;
inline constexpr std::size_t kDocTimestamp = 24;
inline constexpr std::size_t kDocType = 28;
inline constexpr std::size_t kDocSector = 29;
inline constexpr std::size_t kDocTrack = 30;
inline constexpr const char* kAreaStampName = "/WPEFSTS";
inline constexpr const char* kAreaStampMark = "EFS";
inline constexpr int kDocTypeMax = 99;
inline constexpr int kChainBlockSectors = 4;
inline constexpr std::size_t kTextStart = 4;
inline constexpr std::size_t kLinkSector = 1;
inline constexpr std::size_t kLinkTrack = 2;
static_assert(kAreaHead + 6 * kDocEntrySize <= kSectorSize && 7 * kDocEntrySize <= kSectorSize);

// ---- Program library (type 4) ------------------------------------------------
//
// Attributes: a0 low 5 bits, non-zero: the programs are named; a1 the
// number of name directory entries (0 = 256); a2 the library number.
//   SECTOR  BYTES     MEANING
//   0-1     0-511     program table: 256 entries of 2 bytes: the track of
//                     the program's first sector, then bits 4-0 its sector
//                     and bits 7-6 its state; 0 0 = no program
//   2       512-767   the programs' sizes in sectors, one byte each
//   3       771-772   info sector: bytes 3-4 the next free sector (LE16)
//   3-      791-      named libraries: the name directory, from byte 23 of
//                     sector 3 (10 entries), then 11 entries a sector:
//                     high-bit name (20 bytes), the program number, 2 bytes
// A name entry whose first byte is 0 or 0xFF is not used.
inline constexpr std::size_t kProgramTable = 0;
inline constexpr std::size_t kProgramSizes = 2 * kSectorSize;
inline constexpr std::size_t kInfoSector = 3 * kSectorSize;
inline constexpr std::size_t kInfoNextFree = kInfoSector + 3;
inline constexpr std::size_t kNameDirectory = kInfoSector + 23;
inline constexpr std::size_t kNameEntrySize = 23;
inline constexpr std::size_t kNameEntryProgram = 20;
inline constexpr int kInfoSectorNames = 10;
inline constexpr int kSectorNames = 11;
inline constexpr int kLibraryPrograms = 256;
inline constexpr std::uint8_t kProgramSectorMask = 0x1F;
inline constexpr std::uint8_t kProgramStateMask = 0xC0;
inline constexpr int kLibraryHeaderSectors = 4;
static_assert(kNameDirectory + kInfoSectorNames * kNameEntrySize <= 4 * kSectorSize);
static_assert(kSectorNames * kNameEntrySize <= kSectorSize);

// ---- Directory (type 5) ------------------------------------------------------
//
// Attributes: a0 low 5 bits the first record sector of each track; a1 the
// record length (0 = 256); a2 low 5 bits the key length (1-20). Records
// follow one another from the first record sector; a record whose first
// byte is 0 or 0xFF is none. Its key is the high-bit string of its first
// key-length bytes (empty when the first byte is 1), its data the bytes
// from the key length on.
inline constexpr std::uint8_t kDirSectorMask = 0x1F;
inline constexpr std::uint8_t kDirKeyMask = 0x1F;
inline constexpr std::uint8_t kNoRecord = 0;
inline constexpr std::uint8_t kFreeRecord = 0xFF;
inline constexpr std::uint8_t kEmptyKeyRecord = 1;

// Names and entries whose first byte is one of these are unused.
inline constexpr std::uint8_t kUnusedEntry = 0;
inline constexpr std::uint8_t kFreedEntry = 0xFF;

}  // namespace tapeload
