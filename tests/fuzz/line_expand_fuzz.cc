// Random run records expanded into a screen line, and random lines
// compressed and expanded back: the expander reads nothing beyond the
// records' span and writes nothing beyond the line's, and a compressed line
// expands to what it was (text characters without bit 7; blank and empty
// positions left as the line held them).
//
// Input: byte 0 the fill character, byte 1 the length of a line to
// compress (at most 80), then that line, then records to expand.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "interp/dbs/screen_line_codec.h"

namespace dbs = interp::dbs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t fill = data[0];
  std::size_t at = 2;
  const std::size_t line_length = std::min<std::size_t>({data[1], size - at, static_cast<std::size_t>(dbs::kLineColumns)});
  const std::vector<std::uint8_t> line(data + at, data + at + line_length);
  at += line_length;

  // Records from the rest, in a span of exactly their size.
  const std::vector<std::uint8_t> records(data + at, data + size);
  std::vector<std::uint8_t> target(dbs::kLineColumns, '.');
  const std::size_t ended = dbs::line_expand(records, target, fill);
  if (ended > records.size()) std::abort();

  std::vector<std::uint8_t> compressed(dbs::kCompressedMax);
  const std::size_t n = dbs::line_compress(line, compressed.data(), fill);
  if (n + 1 > compressed.size() || compressed[n] != dbs::kListEnd) std::abort();
  compressed.resize(n + 1);
  std::vector<std::uint8_t> back(line);
  for (std::size_t i = 0; i < back.size(); ++i)
    if (back[i] != 0 && back[i] != 0x20 && back[i] != 0xA0) back[i] = 0xEE;  // written by a record or wrong
  if (dbs::line_expand(compressed, back, fill) != n) std::abort();
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::uint8_t b = line[i];
    const bool blank = b == 0x20 || b == 0xA0;
    if (b == 0 && back[i] != 0) std::abort();
    if (blank && back[i] != b && back[i] != (b & 0x7F)) std::abort();
    if (b != 0 && !blank && back[i] != (b < 32 || b == fill ? b : (b & 0x7F))) std::abort();
  }
  return 0;
}
