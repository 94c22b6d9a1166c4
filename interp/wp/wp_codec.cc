/*
 * Turns byte streams into the escaped form the line carries and back, and keeps the running CRC.
 * The CRC table is built at compile time from the bitwise rule, so the assertions below check it
 * before anything runs; a second, byte-wise copy serves callers that need the stored layout.
 * Callers size the output with escaped_length before calling escape, so both must walk the runs
 * identically. Nothing is remembered between calls: ring position and CRC travel through the
 * arguments.
 */
#include "interp/wp/wp_codec.h"

namespace interp::wp {
namespace {

// CRC-16/ARC of one byte: the reflected polynomial 0x8005.
constexpr std::uint16_t arc_entry(int byte) {
  std::uint16_t crc = static_cast<std::uint16_t>(byte);
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
  return crc;
}

constexpr std::uint16_t exchanged(std::uint16_t v) { return static_cast<std::uint16_t>((v << 8) | (v >> 8)); }

constexpr std::array<std::uint16_t, 256> kTable = [] {
  std::array<std::uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = exchanged(arc_entry(i));
  return t;
}();
static_assert(kTable[1] == 0xC1C0, "ARC entry 1 is 0xC0C1, exchanged");

constexpr std::array<std::uint8_t, kCrcTableBytes> kStorage = [] {
  std::array<std::uint8_t, kCrcTableBytes> s{};
  for (std::size_t i = 0; i < 256; ++i) {
    s[2 * i] = static_cast<std::uint8_t>(kTable[i] & 0xFF);
    s[2 * i + 1] = static_cast<std::uint8_t>(kTable[i] >> 8);
  }
  return s;
}();

constexpr std::uint16_t update(std::uint16_t crc, std::uint8_t byte) {
  // With the bytes exchanged, the half that ARC would shift out next sits on top, so the index
  // comes from crc >> 8 and the shift goes left.
  return static_cast<std::uint16_t>(((crc << 8) & 0xFFFF) ^ kTable[((crc >> 8) ^ byte) & 0xFF]);
}

constexpr std::uint16_t crc_of(const char* text) {
  std::uint16_t crc = 0;
  for (; *text != 0; ++text) crc = update(crc, static_cast<std::uint8_t>(*text));
  return crc;
}
static_assert(crc_of("123456789") == 0x3DBB, "the ARC check value 0xBB3D, exchanged");

}  // namespace

// A run's close is counted with the plain byte that ends it: A0 05 06 C1 costs 1 + 3 + 2 + 2 = 8.
std::size_t escaped_length(std::span<const std::uint8_t> in) {
  std::size_t n = 0;
  bool in_run = false;
  for (const std::uint8_t b : in) {
    if (b >= kLowestPlain) {
      n += in_run ? 2 : 1;
      in_run = false;
    } else {
      n += in_run ? 2 : 3;
      in_run = true;
    }
  }
  return n + (in_run ? 1 : 0);
}

std::size_t escape(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t n = 0;
  bool in_run = false;
  for (const std::uint8_t b : in) {
    if (b >= kLowestPlain) {
      if (in_run) out[n++] = kRunClose;
      in_run = false;
      out[n++] = b;
      continue;
    }
    if (!in_run) out[n++] = kRunOpen;
    in_run = true;
    out[n++] = hex_digit(b >> 4);
    out[n++] = hex_digit(b);
  }
  if (in_run) out[n++] = kRunClose;
  return n;
}

bool unescape(std::span<const std::uint8_t> in, std::span<std::uint8_t, kRingBytes> ring, int* write) {
  // The second modulo brings a negative position into range: -1 becomes 511.
  int w = ((*write % kRingBytes) + kRingBytes) % kRingBytes;
  bool in_run = false;
  bool sound = true;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint8_t b = in[i];
    int value = b;
    if (!in_run) {
      if (b == kRunOpen) {
        in_run = true;
        continue;
      }
    } else {
      if (b == kRunClose) {
        in_run = false;
        continue;
      }
      const int high = hex_value(b);
      // The bounds test comes first, so a high digit at the very end yields -1 instead of a read
      // past in.
      const int low = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
      if (high < 0 || low < 0) {
        sound = false;
        break;
      }
      ++i;
      value = high << 4 | low;
    }
    ring[static_cast<std::size_t>(w)] = static_cast<std::uint8_t>(value);
    w = (w + 1) % kRingBytes;
  }
  *write = w;
  return sound;
}

// Older bytes shift out of the 16 bits: pairs 12 34 56 leave 0x3456. On failure *value is
// untouched.
bool hex_pairs_value(std::span<const std::uint8_t> in, int pairs, std::uint16_t* value) {
  std::uint16_t v = 0;
  for (int i = 0; i < pairs; ++i) {
    const int high = hex_value(in[static_cast<std::size_t>(2 * i)]);
    const int low = hex_value(in[static_cast<std::size_t>(2 * i + 1)]);
    if (high < 0 || low < 0) return false;
    v = static_cast<std::uint16_t>((v << 8) | (high << 4) | low);
  }
  *value = v;
  return true;
}

const std::array<std::uint8_t, kCrcTableBytes>& crc_table_storage() { return kStorage; }

std::uint16_t crc_update(std::uint16_t crc, std::uint8_t byte) { return update(crc, byte); }

}  // namespace interp::wp
