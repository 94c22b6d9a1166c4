// String helpers of the client interface. A MOKAL (high-bit) string has bit
// 7 set on every byte but its last; c_strmode (l_vurnif.h) says whether
// cif_strlen measures high-bit (0) or NUL-terminated (non-zero) strings.
// Strings longer than kVurnStrMax are refused.
#pragma once

inline constexpr int kVurnStrMax = 256;

// Length of `str` in the current mode, also left in c_strl; -1 when it
// exceeds kVurnStrMax. A high-bit string is measured no further than one
// byte past the limit, so an unterminated one leaves kVurnStrMax + 1 in
// c_strl. A null string measures 0.
int cif_strlen(const char* str) noexcept;

// NUL-terminated `cstr` to a high-bit string in `hstr` (room for kVurnStrMax
// bytes; no terminator is written). "" becomes a single 0 byte. 0 when the
// string is too long or either pointer is null.
int cif_cstr_to_hstr(const char* cstr, char* hstr) noexcept;

// High-bit `hstr` to a NUL-terminated string in `cstr` (room for
// kVurnStrMax + 1 bytes), bit 7 cleared. 0 when too long or a pointer is null.
int cif_hstr_to_cstr(const char* hstr, char* cstr) noexcept;
