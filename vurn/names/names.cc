/*
 * Checks names before they go into host paths and converts them between their plain, host and
 * high-bit forms. Both directions go through map_name, which exchanges one character and swaps
 * letter case; the high-bit versions add a step through a plain buffer.
 */
#include "vurn/names/names.h"

#include <cstring>

#include "vurn/format/hstr.h"

namespace vurn {
namespace {

bool is_dot_name(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

bool is_name14_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

char swap_case(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

bool map_name(const char* src, std::span<char> dest, char from, char to) {
  if (!dest.empty()) dest[0] = '\0';
  if (src == nullptr) return false;
  const std::size_t len = std::strlen(src);
  // The NUL counts too: an 8-byte name needs a dest of 9. On failure dest already holds an empty
  // string if it has room.
  if (len + 1 > dest.size()) return false;
  // A source character equal to `to` passes unchanged, so a name with '%' in it would not map back
  // to itself; valid_name8 bars that character.
  for (std::size_t i = 0; i < len; ++i) dest[i] = src[i] == from ? to : swap_case(src[i]);
  dest[len] = '\0';
  return true;
}

}  // namespace

bool valid_name8(const char* name) {
  if (name == nullptr) return false;
  // Looking at 9 bytes is enough to tell an over-long name, without scanning further.
  const std::size_t len = strnlen(name, 9);
  if (len < 1 || len > 8 || is_dot_name(name)) return false;
  for (std::size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 32 || c > 126 || c == '%' || c == '\'') return false;
  }
  return true;
}

bool valid_host_name8(const char* host) {
  char name[9];
  // A '/' in a host name would come back as a '/' of the name, which
  // valid_name8 allows: it stands for the '%' of the host form.
  return host != nullptr && std::strchr(host, '/') == nullptr && hostname_to_name(host, name) &&
         valid_name8(name);
}

bool valid_name14(const char* name) {
  if (name == nullptr) return false;
  const std::size_t len = strnlen(name, 15);
  if (len < 1 || len > 14 || is_dot_name(name)) return false;
  for (std::size_t i = 0; i < len; ++i)
    if (!is_name14_char(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

bool printable_name(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 32 || c >= 128) return false;
  }
  return true;
}

void name_prefix5(char (&dest)[6], const char* name) {
  std::size_t out = 0;
  // For example "a-b c.d_e" gives "abc.d": the '-' and the space are skipped and copying stops
  // after five.
  for (const char* p = name; p != nullptr && *p != '\0' && out < 5; ++p)
    if (is_name14_char(static_cast<unsigned char>(*p))) dest[out++] = *p;
  dest[out] = '\0';
  if (out == 0) std::strcpy(dest, "MKL");
}

bool name_to_hostname(const char* name, std::span<char> dest) { return map_name(name, dest, '/', '%'); }

bool hostname_to_name(const char* host, std::span<char> dest) { return map_name(host, dest, '%', '/'); }

bool hstr_to_hostname(const std::uint8_t* name, std::span<char> dest) {
  char plain[kHstrMax + 1];
  if (!hstr_to_cstr(name, plain)) {
    if (!dest.empty()) dest[0] = '\0';
    return false;
  }
  return name_to_hostname(plain, dest);
}

std::size_t hostname_to_hstr(const char* host, std::span<std::uint8_t> dest) {
  char plain[kHstrMax + 1];
  // A host name longer than kHstrMax does not fit plain, so it fails here and 0 is returned with
  // dest untouched.
  if (!hostname_to_name(host, plain)) return 0;
  return cstr_to_hstr(plain, dest);
}

}  // namespace vurn
