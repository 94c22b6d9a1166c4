// Random host bytes through areaload's import encoding and areadump's
// export decoding in 1024-byte read blocks: a text without the bytes the
// export turns into newlines comes back exactly as it went in (the end
// byte dropped wherever it falls, alone in the last block included), and
// any stored bytes decode into no more than a block's bytes plus one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/areaload/text_codec.h"

namespace {

// A host byte that survives the round trip: 7 bits, none of the control
// characters the export reads as line ends or as the end byte.
std::uint8_t plain(std::uint8_t b) {
  b &= 0x7F;
  switch (b) {
    case 3:
    case 4:
    case 11:
    case 12:
    case 13:
    case 30:
      return 'x';
    default:
      return b;
  }
}

std::vector<std::uint8_t> export_all(const std::vector<std::uint8_t>& stored, areaload::DecodeOptions options) {
  std::vector<std::uint8_t> out;
  std::uint8_t plain_block[areaload::kBlockSize + 1];
  for (std::size_t at = 0; at < stored.size(); at += areaload::kBlockSize) {
    const std::size_t n = stored.size() - at < areaload::kBlockSize ? stored.size() - at : areaload::kBlockSize;
    // Each block in a buffer of its own size.
    std::vector<std::uint8_t> block(stored.begin() + static_cast<std::ptrdiff_t>(at),
                                    stored.begin() + static_cast<std::ptrdiff_t>(at + n));
    const std::size_t got = areaload::decode_block(block, options, plain_block);
    if (got > n + 1) std::abort();
    out.insert(out.end(), plain_block, plain_block + got);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool raw = (data[0] & 1) != 0;
  std::vector<std::uint8_t> text;
  for (std::size_t i = 1; i < size; ++i) text.push_back(raw ? data[i] : plain(data[i]));
  // Lengths around block edges: the last byte repeated up to a multiple.
  if ((data[0] & 2) != 0 && !text.empty())
    while (text.size() % areaload::kBlockSize != 0) text.push_back(text.back());

  std::vector<std::uint8_t> stored(text.size() + 1);
  const std::size_t n = areaload::encode(text, raw, stored.data());
  if (n != text.size()) std::abort();
  stored.resize(n);
  if (!raw) stored.push_back(areaload::kEndByte);
  for (const std::uint8_t b : stored)
    if (!raw && (b & 0x80) == 0 && b != areaload::kStoredNewline) std::abort();

  const std::vector<std::uint8_t> back = export_all(stored, {.strip = false, .raw = raw});
  if (back != text) std::abort();
  // Stripping changes nothing in a text without control characters.
  (void)export_all(std::vector<std::uint8_t>(data, data + size), {.strip = true, .raw = false});
  return 0;
}
