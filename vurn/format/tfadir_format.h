// Byte layout of the index ".tfa.dir" of a text file area: a 54-byte header
// in block 0, then 128-byte blocks of four 30-byte entries, chained per hash
// of the name (the index operations are text/tfa_index.h).
//
// HEADER (block 0, little-endian)
//   OFFSET SIZE MEANING
//        0    2 block count: 128-byte blocks in the file, block 0 included
//        2   46 23 chain heads, u16 each: first block of hash chain 0-22 (0 empty)
//       48    2 head of the free-block list (0 none)
//       50    4 TFA timestamp
//
// BLOCK n >= 1 (bytes n * 128 .. n * 128 + 127, little-endian)
//   OFFSET SIZE MEANING
//        0    2 next block of the same hash chain or of the free list (0 last)
//        2    2 previous block of the chain (0 first)
//        4  120 four entries of 30 bytes
//      124    4 zero
//
// ENTRY (30 bytes)
//   OFFSET SIZE MEANING
//        0   20 text file name, high-bit; a 0 first byte: never used
//       20    3 ASCII digits of a numbered host name, or byte 20 = 0
//       23    1 bits 0-6 text file type, bit 7 the 7-bit conversion mark
//       24    4 timestamp
//       28    1 bit 0 deleted
//       29    1 zero
#pragma once

#include <cstddef>
#include <cstdint>

namespace vurn {

// Frozen: stored in every text file area.
inline constexpr char kTfadirFileName[] = ".tfa.dir";

inline constexpr std::size_t kTfadirHeaderSize = 54;
inline constexpr int kTfadirChains = 23;
inline constexpr std::size_t kTfadirChainOffset = 2;
inline constexpr std::size_t kTfadirFreeOffset = 48;
inline constexpr std::size_t kTfadirTimeOffset = 50;
static_assert(kTfadirChainOffset + 2 * kTfadirChains == kTfadirFreeOffset);
static_assert(kTfadirTimeOffset + 4 == kTfadirHeaderSize);

inline constexpr std::size_t kTfadirBlockSize = 128;
inline constexpr std::size_t kTfadirEntriesOffset = 4;
inline constexpr int kTfadirEntriesPerBlock = 4;

inline constexpr std::size_t kTfadirEntrySize = 30;
inline constexpr std::size_t kTfadirNameSize = 20;
inline constexpr std::size_t kTfadirDigitsOffset = 20;
inline constexpr std::size_t kTfadirTypeOffset = 23;
inline constexpr std::size_t kTfadirEntryTimeOffset = 24;
inline constexpr std::size_t kTfadirFlagsOffset = 28;
static_assert(kTfadirFlagsOffset + 2 == kTfadirEntrySize);
static_assert(kTfadirEntriesOffset + kTfadirEntriesPerBlock * kTfadirEntrySize + 4 == kTfadirBlockSize);

inline constexpr std::uint8_t kTfadirConverted = 0x80;  // bit 7 of the type byte
inline constexpr std::uint8_t kTfadirDeleted = 0x01;    // bit 0 of the flags byte

}  // namespace vurn
