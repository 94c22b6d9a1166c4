// Screen lines compressed into run records and expanded again (system
// subroutine -237, interp/dbs/line_routines.cc; pure functions of their
// spans).
//
// Screen line: a row of bytes; 1-31 a field attribute (the t630 attribute
// (v * 4) | 2, v = 4 read as 0), 0 an empty position, other bytes
// characters.
//
// Run records, one after another:
//   OFFSET  SIZE  MEANING
//   0       1     the 1-based column where the run starts
//   1       1     kind: 'A' attribute, 'E' run of the fill character, 'T' text
//   2       ..    'A': the attribute code * 4 (code 4 stored as 0); 'E': the
//                 run length; 'T': a high-bit string (bit 7 on all but the
//                 last byte)
//   ..      1     0
// The compressor writes one byte 0xFF after the last record's 0, which is
// no column of a line; the expander stops at a column outside the line, an
// unknown kind, a record not followed by 0, or the end of what it may read.
// Frozen: stored by IL programs in their data files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace interp::dbs {

inline constexpr std::uint8_t kListEnd = 0xFF;
inline constexpr int kLineColumns = 80;  // a screen line, as expansion and windows take it
// The largest compression: four bytes a position of the longest line and
// the end byte.
inline constexpr std::size_t kCompressedMax = 4 * 255 + 1;

// Compresses `line` (at most 255 bytes) into out: the records, then the end
// byte. The bytes of the records (without the end byte); out holds
// kCompressedMax.
std::size_t line_compress(std::span<const std::uint8_t> line, std::uint8_t* out, std::uint8_t fill);
// Expands the records at the start of `records` into `line`, reading and
// writing nothing outside the two spans; positions no record covers keep
// their bytes. The offset of the byte that ended the list (records.size()
// when the span ended first).
std::size_t line_expand(std::span<const std::uint8_t> records, std::span<std::uint8_t> line, std::uint8_t fill);

}  // namespace interp::dbs
