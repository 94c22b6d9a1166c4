/*
 * Translates whole buffers between host text and stored text without keeping state between calls,
 * so where a block is cut decides how its last byte is read.
 */
#include "tools/areaload/text_codec.h"

#include <cstring>

namespace areaload {

std::size_t encode(std::span<const std::uint8_t> in, bool raw, std::uint8_t* out) {
  if (raw) {
    if (!in.empty()) std::memcpy(out, in.data(), in.size());
    return in.size();
  }
  for (std::size_t i = 0; i < in.size(); ++i)
    out[i] = in[i] == '\n' ? kStoredNewline : static_cast<std::uint8_t>(in[i] | 0x80);
  return in.size();
}

std::size_t decode_block(std::span<const std::uint8_t> block, DecodeOptions options, std::uint8_t* out) {
  if (options.raw) {
    if (!block.empty()) std::memcpy(out, block.data(), block.size());
    return block.size();
  }
  std::size_t n = 0;
  bool end_byte_dropped = false;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::uint8_t c = block[i] & 0x7F;
    switch (c) {
      case 4:
      case 10:
      case 11:
      case 12:
      case 13:
      case 30: out[n++] = '\n'; continue;
      default: break;
    }
    // Position decides: 41 83 gives "A", but in 83 41 the first byte passes on as 3, or goes under
    // strip.
    if (c == 3 && i + 1 == block.size()) {
      end_byte_dropped = true;
      continue;
    }
    if (options.strip && (c < 32 || c == 0x7F)) continue;
    out[n++] = c;
  }
  // With strip, 81 83 writes nothing in the loop yet gives a newline, because the block holds two
  // bytes.
  if (n == 0 && !(end_byte_dropped && block.size() == 1)) out[n++] = '\n';
  return n;
}

}  // namespace areaload
