// 64-bit arithmetic of IL numbers: the wrapping add, subtract and negate, the
// difference tests, multiplication with its overflow check, division with a
// non-negative remainder, and decimal text in and out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace interp::core {

// The arithmetic bodies live here, constexpr, so that the opcode handlers
// inline them; only the decimal conversions are out of line.
//
// Every IL number is a signed 64-bit value. Addition, subtraction and
// negation wrap modulo 2^64 without an error; only multiplication (and so
// decimal input) can overflow.
//
// What the caller does with a status other than kOk:
//   kOverflow      raise run-time error 5 "Numeric overflow", mode 0
//                  (err_numeric_overflow); the value returned is 0 and must
//                  not be stored.
//   kDivideByZero  the IL division never gets here (it tests the divisor
//                  first, pushes 0 and leaves REM = 0); any other caller
//                  takes the quotient 0 and remainder 0 that come back.
enum class ArithStatus : std::uint8_t {
  kOk,
  kOverflow,
  kDivideByZero,
};

struct [[nodiscard]] Int64Result {
  std::int64_t value;
  ArithStatus status;
};

struct [[nodiscard]] UInt64Result {
  std::uint64_t value;
  ArithStatus status;
};

struct [[nodiscard]] Int64DivMod {
  std::int64_t quotient;
  std::int64_t remainder;  // always >= 0
  ArithStatus status;
};

struct [[nodiscard]] UInt64DivMod {
  std::uint64_t quotient;
  std::uint64_t remainder;
  ArithStatus status;
};

// The longest decimal text of a value: "-9223372036854775808".
inline constexpr std::size_t kInt64DecimalMax = 20;

// Signs are handled with masks rather than branches: the operands' signs
// are data, and a mispredicted branch costs more than the multiply.
namespace int64_detail {
// All ones for a negative value, else 0.
constexpr std::uint64_t sign_mask(std::int64_t a) {
  return 0 - (static_cast<std::uint64_t>(a) >> 63);
}
// x negated modulo 2^64 when mask is all ones, unchanged when it is 0.
constexpr std::uint64_t apply_sign(std::uint64_t x, std::uint64_t mask) {
  return (x ^ mask) - mask;
}
// |a| as an unsigned value; the most negative value gives 2^63.
constexpr std::uint64_t magnitude(std::int64_t a) {
  return apply_sign(static_cast<std::uint64_t>(a), sign_mask(a));
}
}  // namespace int64_detail

// a + b modulo 2^64.
constexpr std::int64_t int64_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Two's complement: the most negative value stays unchanged.
constexpr std::int64_t int64_neg(std::int64_t a) {
  return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a));
}

// a - b modulo 2^64.
constexpr std::int64_t int64_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// True when the wrapping difference a - b is negative. This is not an
// ordering: int64_lt(2^62, -2^62) is true because 2^63 wraps to the most
// negative value. Programs rely on it where it is used; a true signed
// comparison is the plain operator.
constexpr bool int64_lt(std::int64_t a, std::int64_t b) { return int64_sub(a, b) < 0; }

// True when the wrapping difference b - a is negative (see int64_lt).
constexpr bool int64_gt(std::int64_t a, std::int64_t b) { return int64_sub(b, a) < 0; }

// x zero-extended: 0xFFFFFFFF is 4294967295, never -1.
constexpr std::int64_t int64_from_u32(std::uint32_t x) { return static_cast<std::int64_t>(x); }

// The full product of two unsigned 32-bit words.
constexpr std::uint64_t umul32x32(std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint64_t>(x) * y;
}

// The unsigned product; kOverflow when any bit above bit 63 of the 128-bit
// product is set.
constexpr UInt64Result umul64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return {0, ArithStatus::kOverflow};
  return {product, ArithStatus::kOk};
}

// Signed product: the magnitudes are multiplied by umul64 (kOverflow when
// that product needs more than 64 bits), then negated when exactly one
// operand is negative. A magnitude from 2^63 to 2^64 - 1 is no overflow and
// wraps as two's complement: 2^32 * 2^31 is the most negative value,
// 0x5555555555555555 * 3 is -1.
constexpr Int64Result int64_mul(std::int64_t a, std::int64_t b) {
  const UInt64Result product = umul64(int64_detail::magnitude(a), int64_detail::magnitude(b));
  if (product.status != ArithStatus::kOk) return {0, product.status};
  const std::uint64_t negative = int64_detail::sign_mask(a) ^ int64_detail::sign_mask(b);
  return {static_cast<std::int64_t>(int64_detail::apply_sign(product.value, negative)),
          ArithStatus::kOk};
}

// Unsigned quotient and remainder; a zero divisor gives 0, 0, kDivideByZero.
constexpr UInt64DivMod udiv64(std::uint64_t a, std::uint64_t b) {
  if (b == 0) return {0, 0, ArithStatus::kDivideByZero};
  if (((a | b) >> 32) == 0) {
    const auto a32 = static_cast<std::uint32_t>(a);
    const auto b32 = static_cast<std::uint32_t>(b);
    return {a32 / b32, a32 % b32, ArithStatus::kOk};
  }
  return {a / b, a % b, ArithStatus::kOk};
}

// Signed quotient truncated towards zero, remainder |a| mod |b| (never
// negative): -7 / 2 and 7 / -2 both give -3 remainder 1. The most negative
// value divided by -1 wraps back to itself, remainder 0. A zero divisor gives
// 0, 0, kDivideByZero.
constexpr Int64DivMod int64_divmod(std::int64_t a, std::int64_t b) {
  const UInt64DivMod parts = udiv64(int64_detail::magnitude(a), int64_detail::magnitude(b));
  if (parts.status != ArithStatus::kOk) return {0, 0, parts.status};
  const std::uint64_t negative = int64_detail::sign_mask(a) ^ int64_detail::sign_mask(b);
  const std::uint64_t quotient = int64_detail::apply_sign(parts.quotient, negative);
  // remainder < |b| <= 2^63, so it fits as a non-negative value.
  return {static_cast<std::int64_t>(quotient), static_cast<std::int64_t>(parts.remainder),
          ArithStatus::kOk};
}

// Writes exactly destination.size() characters: the decimal text of a (a
// '-' before a negative value's digits), right-aligned behind fill
// characters. When the text is longer than the destination only its last
// characters are kept, so leading digits and the sign are lost: -42 in 2
// characters is "42". Nothing else is written (no terminating 0).
void int64_to_dec(std::span<char> destination, std::int64_t a, char fill);

// The value of a decimal text, read up to its end or a 0 byte. A '-' at any
// position (once or more) makes the value negative. Every other character c
// makes value := value * 10 + (c - '0'): the multiplication by int64_mul, so
// kOverflow (value 0) as soon as a step needs more than 64 bits; the
// addition wraps. So "9223372036854775808" gives the most negative value and
// "18446744073709551615" gives -1, both without an error. Callers pass only
// digits and '-'; any other character is folded in by the same rule.
[[nodiscard]] Int64Result int64_from_dec(std::string_view text);

}  // namespace interp::core
