// Numbers edited under masks and read back under digit masks, one table for
// both directions, and the mask texts of the picture and format operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "interp/core/editmask.h"

namespace {

using namespace interp::core;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A text as a high-bit string: bit 7 on every byte but the last; "" is one 0
// byte.
std::vector<std::uint8_t> hibit(const std::string& text) {
  if (text.empty()) return {0};
  std::vector<std::uint8_t> out(text.begin(), text.end());
  for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i] |= 0x80;
  return out;
}

constexpr NumberStyle kDot{'.', ',', false};
constexpr NumberStyle kComma{',', '.', false};
constexpr NumberStyle kGroupFirst{'.', ',', true};

// Each value edited under its mask gives the text; the text read under the
// same mask as a digit mask gives `back` (the value again where it fits and
// the mask's characters are all digit-mask characters), or does not parse.
TEST(EditMask, EditsAndReadsBack) {
  struct Case {
    const char* mask;
    std::int64_t value;
    NumberStyle style;
    const char* text;
    bool parses;
    std::int64_t back;
  } cases[] = {
      // The worked examples.
      {"6.2", 1234567, kDot, " 12345.67", true, 1234567},
      {"-6.2", -1234567, kDot, " -12345.67", true, -1234567},
      {",7", 1234567, kDot, "1,234,567", true, 1234567},
      {",7", 1234, kDot, "    1,234", true, 1234},
      {"Z5", 42, kDot, "00042", true, 42},
      {"*5", 42, kDot, "***42", false, 0},
      {"(7)", -5, kDot, "      (5)", false, 0},
      {"(7)", 5, kDot, "       5 ", true, 5},
      // Fractions: digits run out into '0', integer places into the fill.
      {"6.2", 0, kDot, "      .00", true, 0},
      {"6.2", 5, kDot, "      .05", true, 5},
      {"0.3", 5, kDot, ".005", true, 5},
      // Signs: a blank for a positive value, none without a sign place.
      {"-5", 42, kDot, "    42", true, 42},
      {"5-", -42, kDot, "   42-", true, -42},
      {"Z5-", -42, kDot, "00042-", true, -42},
      {"5", -42, kDot, "   42", true, 42},
      {"-*5", -42, kDot, "-***42", false, 0},
      {"(,7)", -1234, kDot, "    (1,234)", false, 0},
      // Values wider than the mask keep their last digits.
      {"3", 1234567, kDot, "567", true, 567},
      {"15", kMin, kDot, "372036854775808", true, 372036854775808},
      {",15", kMax, kDot, "372,036,854,775,807", true, 372036854775807},
      // Grouping: separators not needed are fill, so the width is fixed; a
      // '0' fill makes the text one digit longer than the mask allows.
      {",6", 123456, kDot, "123,456", true, 123456},
      {",6", 123456, kGroupFirst, " 123,456", true, 123456},
      {",Z7", 1234, kDot, "00001,234", false, 0},
      // Locale characters: with ',' as the decimal character a '.' still
      // reads as a point, so "1.234.567,89" is no number.
      {",7.2", 123456789, kComma, "1.234.567,89", false, 0},
      {"7.2", 123456789, kComma, "1234567,89", true, 123456789},
      {"", 42, kDot, "", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mask \"") + c.mask + "\" value " + std::to_string(c.value));
    const EditedText e = edit_text(c.mask, c.value, c.style);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(std::string(e.view()), c.text);
    const std::vector<std::uint8_t> text = hibit(c.text);
    const ParsedNumber p = parse_text(c.mask, text, c.style.decimal);
    EXPECT_EQ(p.ok, c.parses);
    if (c.parses) {
      EXPECT_EQ(p.value, c.back);
    }
  }
  // Masks are read once and kept by their bytes: the same cases again, in
  // the other order, each mask written into one reused buffer, more masks
  // than are kept, and the same mask under another style.
  char buffer[16];
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = std::size(cases); i-- > 0;) {
      const Case& c = cases[i];
      const std::string_view mask(c.mask);
      std::copy(mask.begin(), mask.end(), buffer);
      SCOPED_TRACE(std::string("again: mask \"") + c.mask + "\"");
      EXPECT_EQ(std::string(edit_text({buffer, mask.size()}, c.value, c.style).view()), c.text);
    }
  }
}

// Short masks are written by a shorter writer than long ones, and by
// another again on a processor without byte shuffles: every shape of mask
// (sign, fill, grouping, integer and fraction places) in every style, over
// the values at the edges of each digit count, of each half of the last
// sixteen digits (split apart) and beyond them, and some others, gives
// byte for byte what the general writer gives, with either writer.
TEST(EditMask, EveryMaskShapeWritesWhatTheGeneralWriterWrites) {
  std::vector<std::int64_t> values = {0, kMin, kMax, kMin + 1, kMax - 1};
  std::int64_t ten = 1;
  for (int digits = 0; digits <= 18; ++digits, ten *= digits <= 18 ? 10 : 1)
    for (const std::int64_t v : {ten - 1, ten, ten + 1, 5 * ten}) {
      values.push_back(v);
      values.push_back(-v);
    }
  constexpr std::int64_t kTen8 = 100000000;
  for (const std::int64_t high : {0LL, 1LL, 9999LL, 10000LL, 10001LL, 99999999LL})
    for (const std::int64_t low : {0LL, 1LL, 9999LL, 10000LL, 12345678LL, 99999999LL})
      for (const std::int64_t above : {0LL, 921LL}) {
        const std::int64_t v = (above * kTen8 + high) * kTen8 + low;
        values.push_back(v);
        values.push_back(-v);
      }
  std::mt19937_64 rng(54);
  for (int i = 0; i < 40; ++i) values.push_back(static_cast<std::int64_t>(rng()) >> (i % 60));
  const char* const signs[][2] = {{"", ""}, {"-", ""}, {"", "-"}, {"(", ")"}};
  int checked = 0;
  for (const auto& sign : signs)
    for (const char* fill : {"", "*", "Z"})
      for (const char* group : {"", ","})
        for (int integer = 0; integer <= kEditDigitsMax; ++integer)
          for (int fraction : {-1, 0, 1, 2, 3, 5, 8, 15}) {
            if (integer + std::max(fraction, 0) > kEditDigitsMax) continue;
            std::string mask = std::string(sign[0]) + fill + group + std::to_string(integer);
            if (fraction >= 0) mask += "." + std::to_string(fraction);
            mask += sign[1];
            for (const NumberStyle& style : {kDot, kGroupFirst, kComma})
              for (const std::int64_t v : values) {
                const EditedText general = edit_text_general(mask, v, style);
                for (const EditedText& fast : {edit_text(mask, v, style), edit_text_scalar(mask, v, style)}) {
                  // Compared whole first: a million edits are checked.
                  if (fast.ok == general.ok && fast.length == general.length &&
                      std::memcmp(fast.text, general.text, sizeof fast.text) == 0)
                    continue;
                  ASSERT_EQ(fast.ok, general.ok) << mask;
                  ASSERT_EQ(fast.length, general.length) << mask;
                  ASSERT_EQ(std::string(fast.text, sizeof fast.text),
                            std::string(general.text, sizeof general.text))
                      << "mask \"" << mask << "\" value " << v;
                }
                ++checked;
              }
          }
  EXPECT_GT(checked, 100000);
}

// Masks are kept by their bytes, read a word at a time: two masks of the
// same length that differ in one byte, at any place and for every length
// kept and beyond, used in turn, and one mask in two styles in turn, each
// give their own edit.
TEST(EditMask, MasksDifferingInOneByteAreKeptApart) {
  const std::int64_t value = -5;
  for (std::size_t length = 1; length <= 26; ++length)
    for (std::size_t at = 0; at < length; ++at) {
      // Blanks are ignored: the mask has two places at another byte, and
      // the byte at `at` is the fill; where that is the only byte, the
      // places themselves differ.
      std::string a(length, ' '), b(length, ' ');
      if (length == 1) {
        a[0] = '1';
        b[0] = '2';
      } else {
        a[(at + 1) % length] = b[(at + 1) % length] = '2';
        a[at] = '*';
        b[at] = 'Z';
      }
      for (int round = 0; round < 3; ++round)
        for (const std::string& mask : {a, b}) {
          SCOPED_TRACE("mask \"" + mask + "\"");
          EXPECT_EQ(std::string(edit_text(mask, value, kDot).view()),
                    std::string(edit_text_general(mask, value, kDot).view()));
        }
    }
  for (int round = 0; round < 3; ++round)
    for (const NumberStyle& style : {kDot, kComma, kGroupFirst}) {
      EXPECT_EQ(std::string(edit_text(",6.2", 123456789, style).view()),
                std::string(edit_text_general(",6.2", 123456789, style).view()));
    }
}

// More than 15 digit positions would read before the number's text: such a
// mask is refused, however its count is written.
TEST(EditMask, MasksOfMoreThanFifteenDigitsAreRefused) {
  struct Case {
    const char* mask;
    bool ok;
  } cases[] = {{"15", true},  {"(*,15)", true}, {"9.6", true},   {"16", false},
               {"10.6", false}, {"8 8", false},  {"99999999999", false}, {"15.0", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    const EditedText e = edit_text(c.mask, kMax, kDot);
    EXPECT_EQ(e.ok, c.ok);
    if (e.ok) {
      EXPECT_LE(e.length, kEditTextMax);
    }
  }
}

TEST(EditMask, ParseChecksTheTextAgainstTheDigitMask) {
  struct Case {
    const char* mask;
    const char* text;
    char decimal;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"-5.2", "12.3", '.', true, 1230},
      {"-5.2", "12.345", '.', false, 0},
      {"-5.2", "1 2-", '.', true, -1200},
      {"2.1", "3,5", ',', true, 35},
      {"5.2", "1.5", ',', true, 150},
      {"5.2", "-1", '.', false, 0},
      {"-5.2", "-1-", '.', false, 0},
      {"5", "1.5", '.', false, 0},
      {"5.2", "1.2.3", '.', false, 0},
      {"5", "123456", '.', false, 0},
      {"5", "12345", '.', true, 12345},
      {"5", "12a", '.', false, 0},
      {"5", "1'234", '.', false, 0},
      {"5", "1,234", '.', true, 1234},
      {"5", "", '.', true, 0},
      {"15.07", "1", '.', true, 10000000},
      {"19", "9223372036854775807", '.', true, kMax},
      {"-19", "-9223372036854775808", '.', true, kMin},
      // Past the 64-bit range: no number, never a wrapped one.
      {"19", "9223372036854775808", '.', false, 0},
      {"20", "18446744073709551615", '.', false, 0},
      {"15.07", "999999999999999.9999999", '.', false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " on \"" + c.text + "\"");
    const std::vector<std::uint8_t> text = hibit(c.text);
    const ParsedNumber p = parse_text(c.mask, text, c.decimal);
    EXPECT_EQ(p.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(p.value, c.value);
    }
  }
}

TEST(EditMask, PictureAndFormatOperandsAsMasks) {
  struct PictureCase {
    std::uint8_t picture;
    const char* text;
  } pictures[] = {{0xBA, "-07.02"}, {0x78, "15"}, {0x00, "00"}, {0xFF, "-15.07"}};
  for (const PictureCase& c : pictures) {
    char text[kPictureTextBytes];
    EXPECT_EQ(fmt_picture_text(c.picture, text), static_cast<int>(std::string(c.text).size()));
    EXPECT_STREQ(text, c.text);
  }
  struct FormatCase {
    std::uint8_t flag, picture;
    const char* text;
  } formats[] = {
      {0x00, 0x28, "05"},         {0xA5, 0x4A, "(*,09.02)"}, {0x50, 0x28, "-05-"},
      {0x02, 0x28, "Z05"},        {0x30, 0x28, "(05"},       {0x06, 0x28, "*05"},
      {0xC0, 0x28, "05)"},        {0xFF, 0xFF, "(*,15.07)"},
  };
  for (const FormatCase& c : formats) {
    char text[kEditFormatTextBytes];
    EXPECT_EQ(edit_format_text(c.flag, c.picture, text), static_cast<int>(std::string(c.text).size()));
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace
