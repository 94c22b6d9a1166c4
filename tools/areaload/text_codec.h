// The stored encoding of the documents areaload imports and areadump
// exports: every byte with bit 7 set, RS (0x1E) as the line separator and
// one end byte 0x83 after the last byte.
//
//   host "AB\nC\n"  <->  stored C1 C2 1E C3 1E 83
//
// Import: a newline becomes 0x1E, any other byte is stored with bit 7 set;
// the caller adds the end byte. Raw (-c): bytes unchanged, no end byte.
//
// Export works on read blocks of kBlockSize bytes, each byte c taken with
// bit 7 removed: c in {4, 10, 11, 12, 13, 30} becomes a newline; c = 3 as
// the last byte of its block is the end byte and is dropped; with strip
// (-s) every other control character and 0x7F is dropped; the rest is
// written as c. A block from which nothing was written gives one newline,
// except a block whose only byte was the dropped end byte (an end byte that
// fell alone into the last block ends the text, it is no empty line). Raw
// (-c) copies the bytes unchanged and ignores strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace areaload {

inline constexpr std::size_t kBlockSize = 1024;
inline constexpr std::uint8_t kEndByte = 0x83;
inline constexpr std::uint8_t kStoredNewline = 0x1E;

// Encodes `in` into `out` (at least in.size() bytes); returns the bytes
// written.
std::size_t encode(std::span<const std::uint8_t> in, bool raw, std::uint8_t* out);

struct DecodeOptions {
  bool strip = false;  // -s
  bool raw = false;    // -c
};

// Decodes one read block (at most kBlockSize bytes) into `out` (at least
// block.size() bytes, and 1 for an empty result); returns the bytes
// written.
std::size_t decode_block(std::span<const std::uint8_t> block, DecodeOptions options, std::uint8_t* out);

}  // namespace areaload
