// The download frame that carries one entry of a function-key record
// (pfk_codec.h) to a t630 terminal, as characters; the interpreter sends
// each through its terminal output (bit 7 set on the wire), keyplant writes
// them as they are. The terminal answers a frame with ACK, or with NAK and
// one error byte.
//
// FRAME (each byte below is sent as two characters, high nibble first,
// '0' + nibble, so that 10-15 become ':' to '?'; a word as its low byte,
// then its high byte)
//   ESC 'F' 'K'   a key definition ('x'), ESC 'F' 'L' a key label ('y')
//   word          n + 3, n the data length (the length byte, 6 for labels)
//   byte          the key number (entry key + 10 x group, its low byte)
//   byte          the entry's second byte (length or display attribute)
//   n bytes       the data, bit 7 removed
//   byte          0
//   word          the checksum: key number + second byte + the data bytes
//                 as sent, modulo 65536
// Frozen: the terminal's download protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vurn/format/pfk_codec.h"

namespace vurn {

inline constexpr char kPfkAck = 6;
inline constexpr char kPfkNak = 21;
// The longest frame: ESC F K, the length word, key, second byte, 255 data
// bytes, the end byte and the checksum word.
inline constexpr std::size_t kPfkFrameMax = 3 + 4 + 2 * (2 + 255 + 1) + 4;

// One byte as two characters at `to`; returns 2.
std::size_t out_hex_nibbles(std::uint8_t b, char* to);
// One word as four characters at `to`, low byte first; returns 4.
std::size_t out_hex_word(std::uint16_t w, char* to);

// The frame of `entry` of a record of kind `type` ('x' or 'y'); returns the
// number of characters written to `out`.
std::size_t pfk_frame(std::uint8_t type, const PfkEntry& entry, std::span<char, kPfkFrameMax> out);

}  // namespace vurn
