// The argument form of the probe programs that tests run on a terminal:
// each argument one step "name:value:...", byte values as hex pairs, and
// bytes reported back as hex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// "read:1:5" -> {"read", "1", "5"}.
inline std::vector<std::string> split_step(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = s.find(':', at);
    parts.push_back(s.substr(at, colon - at));
    if (colon == std::string::npos) return parts;
    at = colon + 1;
  }
}

// "41ff" -> "A\xff".
inline std::string bytes_of_hex(const std::string& hex) {
  std::string b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    b += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return b;
}

// n bytes at p as lower-case hex pairs.
inline std::string hex_of_bytes(const std::uint8_t* p, long n) {
  std::string h;
  char t[4];
  for (long i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02x", p[i]);
    h += t;
  }
  return h;
}

}  // namespace testsupport
