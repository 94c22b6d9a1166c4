// The byte codes of the line transfer, apart from any machine state: hex
// digits with bit 7 set, the escape encoding of a byte stream, its decoding
// into a receive ring, and the CRC-16 with exchanged bytes.
//
// Hex digits: a nibble is '0'..'9', 'A'..'F' with bit 7 set (0xB0..0xB9,
// 0xC1..0xC6); reading ignores bit 7.
//
// Escape encoding: a byte of 160 or above stands for itself; a run of bytes
// below 160 opens with 153 (0x99), holds each byte as two hex digits (high
// nibble first) and closes with 136 (0x88) before the next byte of 160 or
// above, and at the end of the data.
//
// CRC: CRC-16/ARC (polynomial 0x8005 reflected) kept with its two bytes
// exchanged: crc := ((crc << 8) & 0xFFFF) ^ T[(crc >> 8) ^ byte], T the
// ARC byte table with exchanged bytes. "123456789" from 0 gives 0x3DBB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace interp::wp {

inline constexpr std::uint8_t kRunOpen = 153;   // 0x99
inline constexpr std::uint8_t kRunClose = 136;  // 0x88
inline constexpr std::uint8_t kLowestPlain = 160;
inline constexpr int kRingBytes = 512;

constexpr std::uint8_t hex_digit(int nibble) {
  nibble &= 15;
  return static_cast<std::uint8_t>(0x80 | (nibble < 10 ? '0' + nibble : 'A' + nibble - 10));
}

// The nibble of a digit byte, -1 for a byte that is no digit.
constexpr int hex_value(std::uint8_t b) {
  const int v = (b & 0x7F) - '0';
  if (v >= 0 && v <= 9) return v;
  if (v >= 17 && v <= 22) return v - 7;
  return -1;
}

// Bytes the escape encoding of in takes.
std::size_t escaped_length(std::span<const std::uint8_t> in);
// Writes the encoding of in to out, which holds escaped_length(in) bytes or
// more; the bytes written.
std::size_t escape(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// Decodes in into ring from index *write on (taken modulo its 512 bytes),
// *write moving past every byte stored. False at a byte that should be a
// digit and is not (or a pair cut off by the end of in): decoding stops
// there, what came before stays stored.
bool unescape(std::span<const std::uint8_t> in, std::span<std::uint8_t, kRingBytes> ring, int* write);

// The value of `pairs` pairs of digits at in (in holds 2 x pairs bytes):
// the bytes they make, the last two of them as a 16-bit number, high byte
// first. False at a byte that is no digit.
bool hex_pairs_value(std::span<const std::uint8_t> in, int pairs, std::uint16_t* value);

// ---- CRC ----

// The table as the machine stores it: 256 16-bit entries with exchanged
// bytes, each in host (little-endian) order, 512 bytes.
inline constexpr int kCrcTableBytes = 512;
const std::array<std::uint8_t, kCrcTableBytes>& crc_table_storage();

std::uint16_t crc_update(std::uint16_t crc, std::uint8_t byte);

}  // namespace interp::wp
