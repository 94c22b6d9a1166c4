/*
 * Converts, copies and compares strings whose bytes carry bit 7 except the last, which ends the
 * string. Conversions to and from C strings go through these functions, with a length of 0 as the
 * failure result. The two text functions instead work on counted buffers, where bit 7 marks no
 * end. Nothing is kept between calls.
 */
#include "vurn/format/hstr.h"

#include <cstring>

namespace vurn {
namespace {

constexpr std::uint8_t kHigh = 0x80;
constexpr std::uint8_t kNewline = 10;

bool is_last(std::uint8_t byte) { return (byte & kHigh) == 0; }
bool is_empty(const std::uint8_t* s) { return s[0] == kHigh || s[0] == 0; }

}  // namespace

std::size_t hstr_size(const std::uint8_t* s) {
  if (s == nullptr) return 0;
  for (std::size_t i = 0; i < kHstrMax; ++i)
    if (is_last(s[i])) return i + 1;
  // No end byte within kHstrMax bytes: 0 means no valid string, since even an empty one counts 1.
  return 0;
}

bool hstr_to_cstr(const std::uint8_t* src, std::span<char> dest) {
  const std::size_t size = hstr_size(src);
  // One byte more than the string is needed for the closing NUL.
  if (size == 0 || size + 1 > dest.size()) {
    if (!dest.empty()) dest[0] = '\0';
    return false;
  }
  for (std::size_t i = 0; i + 1 < size; ++i) dest[i] = static_cast<char>(src[i] & ~kHigh);
  dest[size - 1] = static_cast<char>(src[size - 1]);
  dest[size] = '\0';
  return true;
}

std::size_t cstr_to_hstr(const char* src, std::span<std::uint8_t> dest) {
  if (src == nullptr || dest.empty()) return 0;
  const std::size_t len = std::strlen(src);
  if (len == 0) {
    dest[0] = 0;
    return 1;
  }
  if (len > dest.size()) return 0;
  for (std::size_t i = 0; i < len; ++i) dest[i] = static_cast<std::uint8_t>(src[i]) | kHigh;
  // Clearing bit 7 marks the end: "AB" becomes C1 42.
  dest[len - 1] &= static_cast<std::uint8_t>(~kHigh);
  return len;
}

std::size_t hstr_copy(std::span<std::uint8_t> dest, const std::uint8_t* src) {
  if (src == nullptr) return 0;
  std::size_t i = 0;
  for (; i < kHstrMax && i < dest.size(); ++i) {
    dest[i] = src[i];
    if (is_last(src[i])) return i + 1;
  }
  // No end byte was reached, so dest holds an unended piece of i bytes.
  return i;
}

void bytes_copy(void* dest, const void* src, std::int16_t n) {
  // A negative n would turn into a huge size_t below.
  if (n <= 0 || dest == nullptr || src == nullptr) return;
  std::memmove(dest, src, static_cast<std::size_t>(n));
}

int hstr_compare(const std::uint8_t* a, const std::uint8_t* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  const bool a_empty = is_empty(a);
  const bool b_empty = is_empty(b);
  if (a_empty || b_empty) return a_empty && b_empty ? 0 : (a_empty ? -1 : 1);
  for (std::size_t i = 0; i < kHstrMax; ++i) {
    const std::uint8_t ca = a[i];
    const std::uint8_t cb = b[i];
    // A 0 byte is a string that ended before this position.
    if (ca == 0 || cb == 0) return ca == cb ? 0 : (ca == 0 ? -1 : 1);
    // A byte 0x80 matches any character here, but the end test below still applies.
    const bool passed_over = ca == kHigh || cb == kHigh;
    const int va = ca & 0x7f;
    const int vb = cb & 0x7f;
    if (!passed_over && va != vb) return va < vb ? -1 : 1;
    const bool a_ends = is_last(ca);
    const bool b_ends = is_last(cb);
    // The shorter string sorts first: C1 42 comes before C1 C2 43.
    if (a_ends || b_ends) return a_ends && b_ends ? 0 : (a_ends ? -1 : 1);
  }
  return 0;
}

void text_from_hbytes(std::uint8_t* src, int n, std::uint8_t* dest) {
  if (src == nullptr) return;
  for (int i = 0; i < n; ++i) {
    std::uint8_t byte = src[i] & static_cast<std::uint8_t>(~kHigh);
    if (byte == kRs || byte == kEtx) byte = kNewline;
    // src is rewritten too, even when dest is given.
    src[i] = byte;
    if (dest != nullptr) dest[i] = byte;
  }
}

void text_to_hbytes(std::uint8_t* src, int n, std::uint8_t* dest) {
  if (src == nullptr) return;
  for (int i = 0; i < n; ++i) {
    std::uint8_t byte = src[i] | kHigh;
    // Tested with bit 7 already set; kRs is then stored exactly as defined.
    if (byte == (kNewline | kHigh)) byte = kRs;
    src[i] = byte;
    if (dest != nullptr) dest[i] = byte;
  }
}

}  // namespace vurn
