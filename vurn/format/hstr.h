// High-bit (MOKAL) strings and text bytes as the engine handles them. A
// high-bit string has bit 7 set on every byte except its last and needs no
// terminator; a first byte 0x80 or 0 is the empty string. Every reader here
// stops after kHstrMax bytes, so an unterminated string is never followed
// past the buffers it can come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vurn {

inline constexpr std::size_t kHstrMax = 256;

// Bytes of `s` up to and including its last byte; 0 for null, and 0 when no
// last byte comes within kHstrMax bytes.
std::size_t hstr_size(const std::uint8_t* s);

// `src` to a NUL-terminated string: bit 7 cleared on the leading bytes, the
// last byte copied unchanged. False (and "" when there is room) when `src`
// is null or unterminated or the result does not fit `dest`.
bool hstr_to_cstr(const std::uint8_t* src, std::span<char> dest);

// NUL-terminated `src` to a high-bit string: every byte with bit 7 set but
// the last; "" gives a single 0 byte; no terminator. Returns the bytes
// written, 0 when `src` is null or does not fit `dest`.
std::size_t cstr_to_hstr(const char* src, std::span<std::uint8_t> dest);

// Copies `src` up to and including its last byte (at most kHstrMax bytes
// and never more than `dest` holds); returns the bytes copied.
std::size_t hstr_copy(std::span<std::uint8_t> dest, const std::uint8_t* src);

// Copies `n` bytes; nothing for n <= 0.
void bytes_copy(void* dest, const void* src, std::int16_t n);

// -1, 0 or 1. Two empty strings are equal and an empty string sorts before
// any other. Otherwise the strings are walked in step: a position where
// either byte is 0x80 is passed over in both, the first differing 7-bit
// value decides, and when one string ends first it is the smaller (a last
// byte 0 ends its string before that position).
int hstr_compare(const std::uint8_t* a, const std::uint8_t* b);

// Document bytes that end a line: record separator and end of text.
inline constexpr std::uint8_t kRs = 30;
inline constexpr std::uint8_t kEtx = 3;

// Document bytes to host text, `n` bytes in place and into `dest`: bit 7
// cleared, RS (30) and ETX (3) become newline.
void text_from_hbytes(std::uint8_t* src, int n, std::uint8_t* dest);
// Host text to document bytes, in place and into `dest`: bit 7 set, and a
// newline becomes RS (30) with bit 7 clear.
void text_to_hbytes(std::uint8_t* src, int n, std::uint8_t* dest);

}  // namespace vurn
