/*
 * Checks the two conversions between C strings and strings whose last byte is marked by a clear
 * bit 7, and the length count for both forms. The global c_strmode tells cif_strlen which end to
 * look for, and the length comes back in the global c_strl as well as in the result. Both globals
 * outlive a call, so the tests that depend on the mode set it first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vurn/l_vurnif.h"
#include "vurn/l_vurnstr.h"

namespace {

// A high-bit string of `n` characters 'A'..., the last with bit 7 clear.
std::string high_bit(std::size_t n, char last_byte = 'Z') {
  // 'A' is 0x41, so each filler byte is 0xC1 and cannot end the run.
  std::string s(n, static_cast<char>('A' | 0x80));
  if (n > 0) s.back() = last_byte;
  return s;
}

TEST(CifStrlen, MeasuresByModeAndRefusesOverTheLimit) {
  struct Row {
    const char* name;
    int mode;
    std::string str;
    // The two values differ only past 256: 257 bytes give -1 here but 257 in c_strl.
    int result;
    int strl;
  } rows[] = {
      {"nul-terminated", 1, "hello", 5, 5},
      {"nul empty", 1, "", 0, 0},
      {"nul 256", 1, std::string(256, 'x'), 256, 256},
      {"nul 257", 1, std::string(257, 'x'), -1, 257},
      {"high-bit", 0, high_bit(3), 3, 3},
      {"high-bit ending in 0 byte", 0, high_bit(3, '\0') + std::string(1, '\0'), 2, 2},
      {"high-bit empty", 0, std::string(1, '\0'), 0, 0},
      {"high-bit 256", 0, high_bit(256), 256, 256},
      {"high-bit 257", 0, high_bit(257), -1, 257},
      // An unterminated run is measured no further than one past the limit.
      {"high-bit unterminated", 0, std::string(600, static_cast<char>(0xC1)), -1, 257},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    c_strmode = row.mode;
    std::string padded = row.str;
    padded.push_back('\0');
    EXPECT_EQ(cif_strlen(padded.c_str()), row.result);
    EXPECT_EQ(c_strl, row.strl);
  }
}

TEST(CifCstrToHstr, SetsBitSevenOnAllButTheLastAndKeepsTheMode) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    c_strmode = mode;
    // 'a' is 0x61 and becomes 0xE1, while the final 'c' stays 0x63.
    char out[kVurnStrMax] = {};
    ASSERT_EQ(cif_cstr_to_hstr("abc", out), 1);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xE1);
    EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xE2);
    EXPECT_EQ(static_cast<unsigned char>(out[2]), 0x63);
    EXPECT_EQ(c_strmode, mode) << "measuring must not change the caller's mode";
  }
}

TEST(CifCstrToHstr, EmptyBecomesOneZeroByteAndOverLongFails) {
  char out[kVurnStrMax + 8];
  // The 0x55 fill shows a write past the end: a 256-byte result fills out[0] to out[255] without a
  // terminator, so out[256] must keep it.
  std::memset(out, 0x55, sizeof out);
  ASSERT_EQ(cif_cstr_to_hstr("", out), 1);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 0x55) << "nothing written past the single byte";

  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(cif_cstr_to_hstr(std::string(256, 'q').c_str(), out), 1);
  EXPECT_EQ(out[255], 'q');
  EXPECT_EQ(out[256], 0x55);
  EXPECT_EQ(cif_cstr_to_hstr(std::string(257, 'q').c_str(), out), 0);
  EXPECT_EQ(cif_cstr_to_hstr(nullptr, out), 0);
  EXPECT_EQ(cif_cstr_to_hstr("abc", nullptr), 0);
}

TEST(CifHstrToCstr, ClearsBitSevenAndTerminates) {
  c_strmode = 1;
  char out[kVurnStrMax + 1];
  // There is no NUL here; 0x63 ends the string because its bit 7 is clear.
  const char abc[] = {static_cast<char>(0xE1), static_cast<char>(0xE2), 0x63};
  ASSERT_EQ(cif_hstr_to_cstr(abc, out), 1);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(c_strmode, 1);

  const std::string max = high_bit(256);
  ASSERT_EQ(cif_hstr_to_cstr(max.c_str(), out), 1);
  EXPECT_EQ(std::string(out), std::string(255, 'A') + "Z");

  const std::string over = high_bit(257);
  EXPECT_EQ(cif_hstr_to_cstr(over.c_str(), out), 0);
  EXPECT_EQ(cif_hstr_to_cstr(nullptr, out), 0);
}

}  // namespace
