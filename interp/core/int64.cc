/*
 * Turns signed 64-bit values into decimal text and back. Output builds the digits backwards in a
 * local buffer and then fits them to the caller's field; input folds characters one at a time
 * through int64_mul and int64_add, and so takes its overflow and wrapping rules from them.
 */
#include "interp/core/int64.h"

#include <algorithm>
#include <array>

namespace interp::core {

void int64_to_dec(std::span<char> destination, std::int64_t a, char fill) {
  std::array<char, kInt64DecimalMax> text{};
  std::size_t start = text.size();
  std::uint64_t rest = int64_detail::magnitude(a);
  // The body runs before the test, so 0 still yields one digit.
  do {
    text[--start] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (a < 0) text[--start] = '-';

  const std::size_t length = text.size() - start;
  const std::size_t width = destination.size();
  if (width <= length) {
    std::copy(text.end() - static_cast<std::ptrdiff_t>(width), text.end(), destination.begin());
    return;
  }
  // For -42 in 5 characters with fill '*', length is 3 and pad starts at 2: "**-42".
  const auto pad = destination.begin() + static_cast<std::ptrdiff_t>(width - length);
  std::fill(destination.begin(), pad, fill);
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), pad);
}

Int64Result int64_from_dec(std::string_view text) {
  bool negative = false;
  std::int64_t value = 0;
  for (const char ch : text) {
    if (ch == '\0') break;
    if (ch == '-') {
      negative = true;
      continue;
    }
    const Int64Result scaled = int64_mul(value, 10);
    if (scaled.status != ArithStatus::kOk) return {0, scaled.status};
    const int digit = static_cast<unsigned char>(ch) - '0';
    value = int64_add(scaled.value, digit);
  }
  return {negative ? int64_neg(value) : value, ArithStatus::kOk};
}

}  // namespace interp::core
