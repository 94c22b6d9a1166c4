/*
 * Checks strings whose bytes all carry bit 7 except the last, so a byte with bit 7 clear marks the
 * end. The tests build their input with hb or as raw bytes, then cover comparing, converting,
 * copying and the exchange of record separators with newlines. Each group also covers input that
 * has no end byte, does not fit or has no length.
 */
#include "vurn/format/hstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vurn {
namespace {

// High-bit bytes of a plain text ("" gives the single 0 byte).
std::vector<std::uint8_t> hb(const std::string& text) {
  // The extra byte gives the empty text room for its single 0 byte.
  std::vector<std::uint8_t> out(text.size() + 1, 0);
  const std::size_t n = cstr_to_hstr(text.c_str(), out);
  out.resize(n);
  return out;
}

TEST(HstrCompare, OrdersStringsAndTreatsEmptiesAlike) {
  const std::vector<std::uint8_t> empty80 = {0x80, 0xC1, 'B'};  // a first byte 0x80 is empty
  const std::vector<std::uint8_t> empty0 = {0x00};
  const std::vector<std::uint8_t> gap = {0xC1, 0x80, 'C'};      // A, passed-over position, C
  const std::vector<std::uint8_t> zero_end = {0xC1, 0x00};      // "A" ended by a 0 byte
  struct Row {
    const char* name;
    std::vector<std::uint8_t> a, b;
    int expected;
  } rows[] = {
      {"equal", hb("ABC"), hb("ABC"), 0},
      {"smaller value", hb("ABC"), hb("ABD"), -1},
      {"greater value", hb("ABD"), hb("ABC"), 1},
      {"prefix is smaller", hb("AB"), hb("ABC"), -1},
      {"longer is greater", hb("ABC"), hb("AB"), 1},
      {"bit 7 ignored in values", hb("b"), hb("a"), 1},
      {"two empties (0x80) are equal", empty80, empty80, 0},
      {"0x80 empty and 0 empty are equal", empty80, empty0, 0},
      {"empty sorts first", empty80, hb("A"), -1},
      {"anything sorts after empty", hb("A"), empty0, 1},
      {"0x80 position passed over", gap, hb("AXC"), 0},
      {"a 0 last byte ends the string first", zero_end, hb("AB"), -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hstr_compare(row.a.data(), row.b.data()), row.expected);
    // Swapping the operands must turn the sign, so each row also tests the opposite order.
    EXPECT_EQ(hstr_compare(row.b.data(), row.a.data()), -row.expected) << "reversed";
  }
}

TEST(HstrCompare, UnterminatedStringsStopAtTheLimit) {
  // No byte here has bit 7 clear, so only the limit can end the comparison; the 50 spare bytes
  // keep reads up to it inside the array.
  const std::vector<std::uint8_t> run(kHstrMax + 50, 0xC1);
  EXPECT_EQ(hstr_compare(run.data(), run.data()), 0);
}

TEST(HstrConversion, CStringAndHighBitBothWays) {
  // 'a' is 0x61 and becomes 0xE1; 'c' comes last and stays 0x63.
  EXPECT_EQ(hb("abc"), (std::vector<std::uint8_t>{0xE1, 0xE2, 0x63}));
  EXPECT_EQ(hb(""), (std::vector<std::uint8_t>{0x00}));

  char out[16];
  const std::vector<std::uint8_t> abc = hb("abc");
  ASSERT_TRUE(hstr_to_cstr(abc.data(), out));
  EXPECT_STREQ(out, "abc");

  char small[3];
  EXPECT_FALSE(hstr_to_cstr(abc.data(), small)) << "result and NUL need 4 bytes";
  // The array starts uninitialised, so the failing call itself must have stored the NUL.
  EXPECT_STREQ(small, "");

  const std::vector<std::uint8_t> unterminated(kHstrMax + 1, 0xC1);
  std::vector<char> big(1024);
  EXPECT_FALSE(hstr_to_cstr(unterminated.data(), big));

  std::uint8_t two[2];
  // A result of 0 can only mean failure, because even the empty text yields one byte.
  EXPECT_EQ(cstr_to_hstr("abc", two), 0u) << "does not fit";
  EXPECT_EQ(cstr_to_hstr(nullptr, two), 0u);
}

TEST(HstrCopy, CopiesThroughTheLastByteAndNoFurther) {
  const std::vector<std::uint8_t> src = {0xC1, 0xC2, 'C', 'D', 'E'};
  std::vector<std::uint8_t> dest(8, 0xEE);
  EXPECT_EQ(hstr_copy(dest, src.data()), 3u);
  EXPECT_EQ(dest, (std::vector<std::uint8_t>{0xC1, 0xC2, 'C', 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // Both bytes that fit have bit 7 set, so a cut copy has no end byte.
  std::vector<std::uint8_t> two(2, 0);
  EXPECT_EQ(hstr_copy(two, src.data()), 2u) << "bounded by the destination";

  char buf[4] = {'w', 'x', 'y', 'z'};
  bytes_copy(buf, "ab", 0);
  bytes_copy(buf, "ab", -5);
  EXPECT_EQ(std::string(buf, 4), "wxyz");
  bytes_copy(buf, "ab", 2);
  EXPECT_EQ(std::string(buf, 4), "abyz");
}

TEST(TextConversion, RecordSeparatorsAndNewlinesBothWays) {
  // Both 30 and 3 turn into a newline, but a newline turns back into 30 only, so a 3 does not
  // survive the round trip.
  std::uint8_t doc[] = {0xC1, 30, 0xC2, 3, 'c'};
  std::uint8_t host[5] = {};
  text_from_hbytes(doc, 5, host);
  const std::uint8_t expected_host[] = {'A', '\n', 'B', '\n', 'c'};
  EXPECT_EQ(std::memcmp(host, expected_host, 5), 0);
  EXPECT_EQ(std::memcmp(doc, expected_host, 5), 0) << "the source is converted in place too";

  std::uint8_t text[] = {'x', '\n', 'y'};
  std::uint8_t out[3] = {};
  text_to_hbytes(text, 3, out);
  const std::uint8_t expected_doc[] = {0xF8, 30, 0xF9};
  EXPECT_EQ(std::memcmp(out, expected_doc, 3), 0);
  EXPECT_EQ(std::memcmp(text, expected_doc, 3), 0);
}

}  // namespace
}  // namespace vurn
