/*
 * Pins down 64-bit arithmetic, comparison and decimal conversion at the values where they wrap,
 * overflow or truncate. Most tests walk a table and name the row with SCOPED_TRACE, so one failing
 * row does not hide the others. Signed multiplication and decimal reading let a result wrap while
 * its magnitude fits in 64 bits and report an overflow, with value 0, beyond that. Add, subtract,
 * negate and compare have no status to return and simply wrap.
 */
#include "interp/core/int64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

using interp::core::ArithStatus;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t k2p31 = std::int64_t{1} << 31;
constexpr std::int64_t k2p32 = std::int64_t{1} << 32;
constexpr std::int64_t k2p62 = std::int64_t{1} << 62;
// Unsigned, because 2^63 is one more than a signed 64-bit integer can hold.
constexpr std::uint64_t k2p63 = std::uint64_t{1} << 63;

struct MulCase {
  const char* name;
  std::int64_t a;
  std::int64_t b;
  std::int64_t product;  // 0 when the case overflows
  ArithStatus status;
};

// Overflow is judged on the product of the magnitudes, before the sign counts. The maximum times 2
// is 2^64 - 2, which still fits and reads as -2, while the minimum times 2 is 2^64 and does not.
// In the carry row the cross product 0xFFFFFFFF fits in 32 bits by itself, but adding 0xFFFFFFFE,
// the upper half of the low product, pushes the middle sum past them.
TEST(Int64Mul, ProductsWrapAboveTwoToTheSixtyThreeAndOverflowAboveSixtyFourBits) {
  const MulCase cases[] = {
      {"signs: one negative", -3, 5, -15, ArithStatus::kOk},
      {"signs: both negative", -3, -5, 15, ArithStatus::kOk},
      {"zero times the minimum", 0, kMin, 0, ArithStatus::kOk},
      {"largest 16-bit pair", 65535, 65535, 4294836225, ArithStatus::kOk},
      {"just past 16 bits", 65536, 65535, 4294901760, ArithStatus::kOk},
      {"32-bit operands, 64-bit product", 0xFFFFFFFF, 0xFFFFFFFF,
       static_cast<std::int64_t>(0xFFFFFFFE00000001), ArithStatus::kOk},
      {"2^32 * 2^31 wraps to the minimum", k2p32, k2p31, kMin, ArithStatus::kOk},
      {"-2^32 * 2^31 is the minimum", -k2p32, k2p31, kMin, ArithStatus::kOk},
      {"-2^32 * -2^31 wraps to the minimum", -k2p32, -k2p31, kMin, ArithStatus::kOk},
      {"minimum * 1", kMin, 1, kMin, ArithStatus::kOk},
      {"minimum * -1 wraps to itself", kMin, -1, kMin, ArithStatus::kOk},
      {"maximum * 2 wraps to -2", kMax, 2, -2, ArithStatus::kOk},
      {"product 2^64 - 1 wraps to -1", 0x5555555555555555, 3, -1, ArithStatus::kOk},
      {"negated product 2^64 - 1 wraps to 1", 0x5555555555555555, -3, 1, ArithStatus::kOk},
      {"(2^32 + 1)(2^32 - 1) is 2^64 - 1", k2p32 + 1, 0xFFFFFFFF, -1, ArithStatus::kOk},
      {"2^32 * 2^32", k2p32, k2p32, 0, ArithStatus::kOverflow},
      {"minimum * 2 is 2^64", kMin, 2, 0, ArithStatus::kOverflow},
      {"minimum * -2", kMin, -2, 0, ArithStatus::kOverflow},
      {"cross product past bit 63, no high*high", std::int64_t{1} << 33, k2p31, 0,
       ArithStatus::kOverflow},
      {"only the carry of the middle sum overflows", 0x1FFFFFFFF, 0xFFFFFFFF, 0,
       ArithStatus::kOverflow},
      {"maximum * maximum", kMax, kMax, 0, ArithStatus::kOverflow},
      {"minimum * minimum", kMin, kMin, 0, ArithStatus::kOverflow},
  };
  for (const MulCase& row : cases) {
    SCOPED_TRACE(row.name);
    const auto result = interp::core::int64_mul(row.a, row.b);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.value, row.product);
    // Swapping the operands exchanges the two cross products, so a mistake in just one of them
    // shows up here even when the row itself passes.
    const auto swapped = interp::core::int64_mul(row.b, row.a);
    EXPECT_EQ(swapped.status, result.status);
    EXPECT_EQ(swapped.value, result.value);
  }
}

// The product of two 32-bit numbers needs all 64 bits: 0x10000 squared is 2^32, which a 32-bit
// multiplication would reduce to 0.
TEST(Int64Mul, UnsignedPartsKeepEveryBit) {
  EXPECT_EQ(interp::core::umul32x32(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFE00000001u);
  EXPECT_EQ(interp::core::umul32x32(0x10000, 0x10000), 0x100000000u);

  const auto largest = interp::core::umul64(kUMax, 1);
  EXPECT_EQ(largest.status, ArithStatus::kOk);
  EXPECT_EQ(largest.value, kUMax);
  EXPECT_EQ(interp::core::umul64(k2p63, 2).status, ArithStatus::kOverflow);
  // (2^32 + 1)(2^32 - 1) is 2^64 - 1, the largest product that fits. Raising the second factor by
  // one gives 2^64 + 2^32 and must overflow.
  EXPECT_EQ(interp::core::umul64(0x100000001, 0xFFFFFFFF).value, kUMax);
  EXPECT_EQ(interp::core::umul64(0x100000001, 0x100000000).status, ArithStatus::kOverflow);
}

// The remainder is that of the magnitudes, so quotient * b + remainder need not give a back: -7 by
// 2 yields -3 and 1, and -3 * 2 + 1 is -5. Code that rebuilds the dividend has to apply the sign
// itself.
struct DivCase {
  const char* name;
  std::int64_t a;
  std::int64_t b;
  std::int64_t quotient;
  std::int64_t remainder;
  ArithStatus status;
};

// The minimum by -1 has the true quotient 2^63, which wraps to the minimum with status kOk. A
// plain C++ division of these two values is undefined, and on common processors it traps. A zero
// divisor gives zero for both results and reports itself through the status alone.
TEST(Int64DivMod, QuotientTruncatesTowardsZeroAndRemainderIsNeverNegative) {
  const DivCase cases[] = {
      {"both positive", 7, 2, 3, 1, ArithStatus::kOk},
      {"negative dividend", -7, 2, -3, 1, ArithStatus::kOk},
      {"negative divisor", 7, -2, -3, 1, ArithStatus::kOk},
      {"both negative", -7, -2, 3, 1, ArithStatus::kOk},
      {"negative below the divisor gives 0", -1, k2p32, 0, 1, ArithStatus::kOk},
      {"32-bit operands", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, ArithStatus::kOk},
      {"dividend just past 32 bits", k2p32, 2, k2p31, 0, ArithStatus::kOk},
      {"divisor just past 32 bits", k2p32 + 5, k2p32, 1, 5, ArithStatus::kOk},
      {"2^63 - 1 by 2^32 + 1, negated", -kMax, k2p32 + 1, -(k2p31 - 1), k2p31, ArithStatus::kOk},
      {"maximum by 10", kMax, 10, 922337203685477580, 7, ArithStatus::kOk},
      {"minimum by 10", kMin, 10, -922337203685477580, 8, ArithStatus::kOk},
      {"minimum by 1", kMin, 1, kMin, 0, ArithStatus::kOk},
      {"minimum by -1 wraps to itself", kMin, -1, kMin, 0, ArithStatus::kOk},
      {"minimum by itself", kMin, kMin, 1, 0, ArithStatus::kOk},
      {"minimum by maximum", kMin, kMax, -1, 1, ArithStatus::kOk},
      {"maximum by minimum", kMax, kMin, 0, kMax, ArithStatus::kOk},
      {"zero divisor", 7, 0, 0, 0, ArithStatus::kDivideByZero},
      {"minimum by zero", kMin, 0, 0, 0, ArithStatus::kDivideByZero},
  };
  for (const DivCase& row : cases) {
    SCOPED_TRACE(row.name);
    const auto result = interp::core::int64_divmod(row.a, row.b);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.quotient, row.quotient);
    EXPECT_EQ(result.remainder, row.remainder);
  }
}

// Dividends with bit 63 set must count as large positive numbers. Taken as signed, kUMax would be
// -1 and its quotient by 10 would be 0 instead of 1844674407370955161.
TEST(Int64DivMod, UnsignedDivisionCoversTheWholeRange) {
  struct Row {
    std::uint64_t a, b, quotient, remainder;
  };
  const Row rows[] = {
      {k2p63 + 1, (std::uint64_t{1} << 32) + 1, (1u << 31) - 1, (1u << 31) + 2},
      {kUMax, 1, kUMax, 0},
      {kUMax, kUMax, 1, 0},
      {kUMax, 10, 1844674407370955161, 5},
      {5, kUMax, 0, 5},
      {k2p63, 0xFFFF0001, 0x80007FFF, 0xFFFE8001},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a);
    const auto result = interp::core::udiv64(row.a, row.b);
    EXPECT_EQ(result.status, ArithStatus::kOk);
    EXPECT_EQ(result.quotient, row.quotient);
    EXPECT_EQ(result.remainder, row.remainder);
  }
  const auto by_zero = interp::core::udiv64(kUMax, 0);
  EXPECT_EQ(by_zero.status, ArithStatus::kDivideByZero);
  EXPECT_EQ(by_zero.quotient, 0u);
  EXPECT_EQ(by_zero.remainder, 0u);
}

// Signed overflow is undefined in C++, so these results hold only if the functions avoid plain
// signed operators on such values. Negating the minimum gives the minimum again, since 2^63 has no
// signed form.
TEST(Int64Wrap, AddSubtractAndNegateWrapSilently) {
  using interp::core::int64_add;
  using interp::core::int64_neg;
  using interp::core::int64_sub;
  EXPECT_EQ(int64_add(kMax, 1), kMin);
  EXPECT_EQ(int64_add(kMin, -1), kMax);
  EXPECT_EQ(int64_sub(kMin, 1), kMax);
  EXPECT_EQ(int64_sub(0, kMin), kMin);
  EXPECT_EQ(int64_sub(-1, kMax), kMin);
  EXPECT_EQ(int64_neg(kMin), kMin);
  EXPECT_EQ(int64_neg(kMax), kMin + 1);
  EXPECT_EQ(int64_neg(0), 0);
  // The 32-bit value is widened without its sign: 0x80000000 becomes 2^31, not -2^31.
  EXPECT_EQ(interp::core::int64_from_u32(0xFFFFFFFF), 4294967295);
  EXPECT_EQ(interp::core::int64_from_u32(0x80000000), k2p31);
}

// int64_lt follows the sign of a - b and int64_gt that of b - a, both after wrapping. They agree
// with the true order only while the difference fits in 64 signed bits. For the maximum against -1
// both differences wrap to the minimum, so both tests are true; against -2, b - a wraps to the
// maximum and only int64_lt is true.
TEST(Int64Compare, TestsTheSignOfTheWrappingDifference) {
  struct Row {
    const char* name;
    std::int64_t a, b;
    bool lt, gt;
  };
  const Row rows[] = {
      {"ordered", 1, 2, true, false},
      {"reversed", 2, 1, false, true},
      {"equal", -5, -5, false, false},
      {"difference 2^63 wraps negative", k2p62, -k2p62, true, true},
      {"minimum - 1 wraps positive", kMin, 1, false, true},
      {"minimum - 0 and 0 - minimum are both negative", kMin, 0, true, true},
      {"maximum against -1", kMax, -1, true, true},
      {"maximum against -2", kMax, -2, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(interp::core::int64_lt(row.a, row.b), row.lt);
    EXPECT_EQ(interp::core::int64_gt(row.a, row.b), row.gt);
  }
}

// The number is right-aligned and the fill goes in front of the sign, so -42 in five places filled
// with '0' is "00-42". When the width is too small the leading characters are dropped without any
// report, the minus first: -5 in one place is "5". Width 0 writes nothing.
TEST(Int64ToDec, WritesExactlyTheWidthKeepingTheLastCharacters) {
  struct Row {
    std::int64_t value;
    std::size_t width;
    char fill;
    std::string_view text;
  };
  const Row rows[] = {
      {-42, 5, ' ', "  -42"},
      {-42, 5, '0', "00-42"},
      {1234567890123456, 15, ' ', "234567890123456"},
      {123456789012345, 15, ' ', "123456789012345"},
      {0, 1, ' ', "0"},
      {0, 4, '*', "***0"},
      {-5, 2, ' ', "-5"},
      {-5, 1, ' ', "5"},
      {-42, 0, ' ', ""},
      {kMax, 25, ' ', "      9223372036854775807"},
      {kMin, 20, ' ', "-9223372036854775808"},
      {kMin, 21, ' ', " -9223372036854775808"},
      {kMin, 15, ' ', "372036854775808"},
      {kMin + 1, 14, ' ', "72036854775807"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.value) + " width " + std::to_string(row.width));
    // Guard bytes either side show any write outside the destination.
    std::string area(row.width + 2, '#');
    interp::core::int64_to_dec(std::span<char>(area).subspan(1, row.width), row.value, row.fill);
    EXPECT_EQ(area, "#" + std::string(row.text) + "#");
  }
}

// Each character multiplies the total by ten and adds c - '0' without checking for a digit: "1a"
// is 10 + 49 = 59. A minus only sets a flag that is applied to the finished number. Only the
// tenfold step can overflow: 2^64 itself passes that step as 18446744073709551610, and adding 6
// wraps it to 0 with kOk.
TEST(Int64FromDec, ReadsDigitsWithAMinusAnywhereAndOverflowsPastSixtyFourBits) {
  struct Row {
    const char* name;
    std::string_view text;
    std::int64_t value;
    ArithStatus status;
  };
  // The row with the 0 byte splits its literal because "\034" would be read as a single octal
  // escape. It gives the length 5 because a string_view built from the pointer alone would end at
  // the 0 and never test the stop.
  const Row rows[] = {
      {"empty", "", 0, ArithStatus::kOk},
      {"only a minus", "-", 0, ArithStatus::kOk},
      {"leading zeros", "0042", 42, ArithStatus::kOk},
      {"minus inside", "12-3", -123, ArithStatus::kOk},
      {"minus at the end", "5-", -5, ArithStatus::kOk},
      {"two minus signs stay negative", "--5", -5, ArithStatus::kOk},
      {"stops at a 0 byte",
       std::string_view("12\0"
                        "34",
                        5),
       12, ArithStatus::kOk},
      {"maximum", "9223372036854775807", kMax, ArithStatus::kOk},
      {"minimum", "-9223372036854775808", kMin, ArithStatus::kOk},
      {"2^63 wraps to the minimum", "9223372036854775808", kMin, ArithStatus::kOk},
      {"2^64 - 1 wraps to -1", "18446744073709551615", -1, ArithStatus::kOk},
      {"2^64 wraps to 0", "18446744073709551616", 0, ArithStatus::kOk},
      {"tenfold step past 2^64", "18446744073709551620", 0, ArithStatus::kOverflow},
      {"twenty nines", "99999999999999999999", 0, ArithStatus::kOverflow},
      {"digit after the minimum", "-92233720368547758080", 0, ArithStatus::kOverflow},
      {"letter folded in as c - '0'", "1a", 59, ArithStatus::kOk},
      {"blank folded in as -16", " 7", -153, ArithStatus::kOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = interp::core::int64_from_dec(row.text);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.value, row.value);
  }
}

}  // namespace
