/*
 * Measures strings and converts them between null-terminated form and high-bit form, where bit 7
 * marks each byte except the last. The measuring follows the global c_strmode and leaves its
 * length in c_strl, so both conversions change c_strl as well, though they put c_strmode back.
 */
#include <cstring>

#include "vurn/l_vurnif.h"
#include "vurn/l_vurnstr.h"

namespace {

constexpr unsigned char kHigh = 0x80;

// Length of a high-bit string, measured no further than one byte past the
// limit: the leading bytes with bit 7 set, plus the last one unless it is 0.
int hstr_measure(const char* str) {
  // The bytes C1 C2 43 give 3. An overlong string stops at kVurnStrMax + 1, enough for cif_strlen
  // to return -1.
  int len = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(str);
  while (len <= kVurnStrMax && (s[len] & kHigh) != 0) ++len;
  if (len <= kVurnStrMax && s[len] != 0) ++len;
  return len;
}

int measure_in_mode(const char* str, int mode) {
  const int saved = c_strmode;
  c_strmode = mode;
  const int len = cif_strlen(str);
  c_strmode = saved;
  return len;
}

}  // namespace

int cif_strlen(const char* str) noexcept {
  if (str == nullptr) {
    c_strl = 0;
    return 0;
  }
  if (c_strmode != 0) {
    c_strl = static_cast<int>(std::strlen(str));
  } else {
    c_strl = hstr_measure(str);
  }
  return c_strl > kVurnStrMax ? -1 : c_strl;
}

int cif_cstr_to_hstr(const char* cstr, char* hstr) noexcept {
  if (cstr == nullptr || hstr == nullptr) return 0;
  const int len = measure_in_mode(cstr, 1);
  if (len < 0) return 0;
  // Without a last byte, hstr[len - 1] below would be index -1.
  if (len == 0) {
    hstr[0] = '\0';
    return 1;
  }
  for (int i = 0; i < len; ++i) hstr[i] = static_cast<char>(static_cast<unsigned char>(cstr[i]) | kHigh);
  // Clearing bit 7 marks the end: 41 42 becomes C1 42, with no null byte added.
  hstr[len - 1] = static_cast<char>(static_cast<unsigned char>(cstr[len - 1]) & ~kHigh);
  return 1;
}

int cif_hstr_to_cstr(const char* hstr, char* cstr) noexcept {
  if (hstr == nullptr || cstr == nullptr) return 0;
  const int len = measure_in_mode(hstr, 0);
  if (len < 0) return 0;
  for (int i = 0; i < len; ++i) cstr[i] = static_cast<char>(static_cast<unsigned char>(hstr[i]) & ~kHigh);
  // The terminator makes cstr need one byte more than the measured length.
  cstr[len] = '\0';
  return 1;
}
