// Random bytes as escape-encoded data and as hex digits for the word-
// processing machine's line codes: decoding never writes outside its
// 512-byte ring and always ends, a pair count reads only its own digits,
// and any bytes encoded and decoded again come back as they were.
//
// Input: byte 0 the ring's write index (times two), then the data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "interp/wp/wp_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace interp::wp;
  if (size < 1) return 0;
  int write = data[0] * 2;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);

  std::array<std::uint8_t, kRingBytes> ring{};
  (void)unescape(bytes, ring, &write);
  if (write < 0 || write >= kRingBytes) std::abort();

  // The digits of as many pairs as the data holds, in a buffer of exactly
  // that size, so that a read past them is caught.
  const std::size_t pairs = bytes.size() / 2;
  std::vector<std::uint8_t> digits(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(2 * pairs));
  std::uint16_t value = 0;
  (void)hex_pairs_value(digits, static_cast<int>(pairs), &value);

  const std::span<const std::uint8_t> plain = bytes.first(std::min<std::size_t>(bytes.size(), kRingBytes));
  std::vector<std::uint8_t> encoded(escaped_length(plain));
  if (escape(plain, encoded) != encoded.size()) std::abort();
  std::array<std::uint8_t, kRingBytes> back{};
  int end = 0;
  if (!unescape(encoded, back, &end)) std::abort();
  if (static_cast<std::size_t>(end) != plain.size() % kRingBytes) std::abort();
  if (!plain.empty() && std::memcmp(back.data(), plain.data(), plain.size()) != 0) std::abort();
  return 0;
}
