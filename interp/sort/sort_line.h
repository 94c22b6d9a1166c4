// The tag line of a sort, one per record: the key as a field of n bytes, a
// tab, n as three digits, a tab, the record number as 14 digits and a
// newline. The record number is written as the library keeps it, 32 bits
// (a negative one as '-' and 13 digits). The reader finds the key from the
// end of the line by its length field, so key tags and numeric tags (whose
// length field is 15) read back the same way.
//
//   <key: n bytes> \t <n: 3 digits> \t <record: 14 digits> \n
//                  |<----------- the tail: 20 bytes ----------->|
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace interp::sort {

inline constexpr int kTagMin = 1;
inline constexpr int kTagMax = 256;
inline constexpr int kTailBytes = 20;
inline constexpr int kNumericTagWidth = 15;
// Longest tag line a sort writes, and the longest the reader takes.
inline constexpr int kTagLineMax = kTagMax + kTailBytes;
inline constexpr int kLineMax = 300;
static_assert(kTagLineMax <= kLineMax);

// Writes the line of key (1..kTagMax bytes) with length field `length` and
// record number rec into out (kTagLineMax bytes); its size.
std::size_t format_tag_line(std::span<const std::uint8_t> key, int length, std::int64_t rec, char* out);

struct TagLine {
  std::string_view key;  // inside the parsed line
  std::int64_t rec = 0;
};

// Parses one whole line, its newline included: true when it ends in the
// tail (two tabs, 3 digits, the 14-character record field, the newline)
// and its length field k is
// no larger than the bytes before the tail; the key is then the k bytes
// before the tail.
bool parse_tag_line(std::string_view line, TagLine* out);

}  // namespace interp::sort
