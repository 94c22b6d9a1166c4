/*
 * Spells one decoded key entry as the characters of a download frame, summing the bytes as it
 * goes. Nothing is terminated; the returned length marks the end.
 */
#include "vurn/format/pfk_frame.h"

#include <cassert>

namespace vurn {

// 0xAF becomes ":?", since 10 and 15 are added straight to '0'.
std::size_t out_hex_nibbles(std::uint8_t b, char* to) {
  to[0] = static_cast<char>('0' + (b >> 4));
  to[1] = static_cast<char>('0' + (b & 15));
  return 2;
}

std::size_t out_hex_word(std::uint16_t w, char* to) {
  out_hex_nibbles(static_cast<std::uint8_t>(w & 0xFF), to);
  out_hex_nibbles(static_cast<std::uint8_t>(w >> 8), to + 2);
  return 4;
}

std::size_t pfk_frame(std::uint8_t type, const PfkEntry& entry, std::span<char, kPfkFrameMax> out) {
  // A decoded entry carries at most 255 data bytes: the frame fits.
  assert(entry.data.size() <= 255);
  char* at = out.data();
  *at++ = 27;
  *at++ = 'F';
  *at++ = type == kPfkLabels ? 'L' : 'K';
  // The 3 covers the key, the second byte and the closing 0. One data byte gives 4, sent as
  // "0400".
  at += out_hex_word(static_cast<std::uint16_t>(entry.data.size() + 3), at);
  const auto key = static_cast<std::uint8_t>(entry.key & 0xFF);
  at += out_hex_nibbles(key, at);
  at += out_hex_nibbles(entry.second, at);
  unsigned sum = key + entry.second;
  for (const std::uint8_t b : entry.data) {
    // Masked before both sending and summing, so the checksum matches what goes out.
    const auto sent = static_cast<std::uint8_t>(b & 0x7F);
    at += out_hex_nibbles(sent, at);
    sum += sent;
  }
  at += out_hex_nibbles(0, at);
  at += out_hex_word(static_cast<std::uint16_t>(sum & 0xFFFF), at);
  return static_cast<std::size_t>(at - out.data());
}

}  // namespace vurn
