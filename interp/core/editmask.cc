#include "interp/core/editmask.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "interp/core/int64.h"

namespace interp::core {

namespace {

// Counts in a mask saturate here: far beyond any mask that can be edited or
// parsed, and small enough never to overflow when added up.
constexpr int kCountCap = 1000;

enum class SignKind : std::uint8_t { kNone, kLeading, kTrailing, kParentheses };

// Collects the decimal numbers of a mask: digits before the (first) point
// add to `before`, digits after it to `after`.
struct CountScanner {
  int before = 0;
  int after = 0;
  bool point = false;
  int number = 0;
  bool in_number = false;

  // True when c was a digit and has been taken.
  bool digit(char c) {
    if (c < '0' || c > '9') {
      flush();
      return false;
    }
    number = std::min(number * 10 + (c - '0'), kCountCap);
    in_number = true;
    return true;
  }
  void flush() {
    if (!in_number) return;
    int& to = point ? after : before;
    to = std::min(to + number, kCountCap);
    number = 0;
    in_number = false;
  }
};

struct EditShape {
  int integer = 0;
  int fraction = 0;
  SignKind sign = SignKind::kNone;
  bool point = false;
  bool group = false;
  char fill = ' ';
};

EditShape scan_edit_mask(std::string_view mask) {
  EditShape s;
  CountScanner counts;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char c = mask[i];
    if (counts.digit(c)) continue;
    switch (c) {
      case '.':
        counts.point = true;
        break;
      case ',':
        s.group = true;
        break;
      case '-':
        if (s.sign != SignKind::kParentheses)
          s.sign = i == 0 ? SignKind::kLeading : SignKind::kTrailing;
        break;
      case '(':
      case ')':
        s.sign = SignKind::kParentheses;
        break;
      case '*':
        s.fill = '*';
        break;
      case 'Z':
        s.fill = '0';
        break;
      default:
        break;
    }
  }
  counts.flush();
  s.integer = counts.before;
  s.fraction = counts.after;
  s.point = counts.point;
  return s;
}

// The number's decimal text, 15 characters right-aligned behind blanks,
// read from its last character. The first blank ends it: every later read
// gives a blank too.
class DigitReader {
 public:
  explicit DigitReader(std::int64_t magnitude) {
    int64_to_dec(std::span<char>(text_, kEditDigitsMax), magnitude, ' ');
  }
  char next() {
    if (ended_ || at_ < 0) {
      ended_ = true;
      return ' ';
    }
    const char c = text_[at_--];
    if (c == ' ') ended_ = true;
    return c;
  }
  bool more() const { return !ended_ && at_ >= 0 && text_[at_] != ' '; }

 private:
  char text_[kEditDigitsMax] = {};
  int at_ = kEditDigitsMax - 1;
  bool ended_ = false;
};

// Fills an area from its end towards its start.
class BackwardText {
 public:
  void put(char c) {
    assert(at_ > 0);
    text_[--at_] = c;
  }
  char* begin() { return text_ + at_; }
  int length() const { return kEditTextMax - at_; }

 private:
  char text_[kEditTextMax] = {};
  int at_ = kEditTextMax;
};

}  // namespace

EditedText edit_text(std::string_view mask, std::int64_t value, const NumberStyle& style) {
  EditedText out;
  const EditShape s = scan_edit_mask(mask);
  if (s.integer + s.fraction > kEditDigitsMax) return out;

  const bool negative = value < 0 && s.sign != SignKind::kNone;
  // The most negative value stays negative here; its text is longer than 15
  // characters, so only digits are read from it.
  DigitReader digits(value < 0 ? int64_neg(value) : value);
  BackwardText t;

  if (s.sign == SignKind::kTrailing) t.put(negative ? '-' : ' ');
  if (s.sign == SignKind::kParentheses) t.put(negative ? ')' : ' ');
  for (int k = 0; k < s.fraction; ++k) {
    const char c = digits.next();
    t.put(c == ' ' ? '0' : c);
  }
  if (s.point) t.put(style.decimal);
  // Separator positions kept free, so that the field has the same width
  // whatever the value.
  int free_separators = 0;
  if (s.group) free_separators = std::max(0, style.group_from_first ? s.integer : s.integer - 1) / 3;
  for (int k = 1; k <= s.integer; ++k) {
    const char c = digits.next();
    t.put(c == ' ' ? s.fill : c);
    if (s.group && k % 3 == 0 && k != s.integer && digits.more() && free_separators > 0) {
      t.put(style.thousands);
      --free_separators;
    }
  }
  for (; free_separators > 0; --free_separators) t.put(s.fill);
  if (s.sign == SignKind::kLeading) t.put(negative ? '-' : ' ');
  if (s.sign == SignKind::kParentheses) t.put(negative ? '(' : ' ');

  char* text = t.begin();
  const int length = t.length();
  // A leading sign floats right to stand before the first non-blank.
  if (length >= 2 && (text[0] == '-' || text[0] == '(') && text[1] == ' ') {
    int first = 1;
    while (first < length && text[first] == ' ') ++first;
    if (first < length) {
      text[first - 1] = text[0];
      text[0] = ' ';
    }
  }
  std::copy(text, text + length, out.text);
  out.text[length] = 0;
  out.length = length;
  out.ok = true;
  return out;
}

ParsedNumber parse_text(std::string_view mask, std::span<const std::uint8_t> text, char decimal) {
  CountScanner counts;
  bool minus_allowed = false;
  for (const char c : mask) {
    if (counts.digit(c)) continue;
    if (c == '.') counts.point = true;
    if (c == '-') minus_allowed = true;
  }
  counts.flush();
  const int integer_max = counts.before;
  const int fraction_max = counts.after;
  const bool point_allowed = counts.point;

  // The magnitude may reach 2^63 (the most negative value); whether it fits
  // is decided once the sign is known.
  constexpr std::uint64_t kMagnitudeMax = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  bool too_big = false;
  auto take = [&](int digit) {
    std::uint64_t scaled = 0;
    if (__builtin_mul_overflow(magnitude, std::uint64_t{10}, &scaled) ||
        __builtin_add_overflow(scaled, static_cast<std::uint64_t>(digit), &magnitude) ||
        magnitude > kMagnitudeMax)
      too_big = true;
  };

  bool point = false, minus = false;
  int integer_digits = 0, fraction_digits = 0;
  for (const std::uint8_t byte : text) {
    const char c = static_cast<char>(byte & 0x7F);
    if (c == decimal || c == '.') {
      if (!point_allowed || point) return {};
      point = true;
    } else if (c == '-') {
      if (!minus_allowed || minus) return {};
      minus = true;
    } else if (c == ' ' || c == ',' || c == 0) {
      continue;
    } else if (c >= '0' && c <= '9') {
      int& count = point ? fraction_digits : integer_digits;
      if (++count > (point ? fraction_max : integer_max)) return {};
      take(c - '0');
    } else {
      return {};
    }
  }
  for (; fraction_digits < fraction_max && !too_big; ++fraction_digits) take(0);
  if (too_big || (!minus && magnitude == kMagnitudeMax)) return {};
  const auto value = static_cast<std::int64_t>(magnitude);
  return {true, minus ? int64_neg(value) : value};
}

int fmt_picture_text(std::uint8_t picture, char* out) {
  const int digits = (picture >> 3) & 0x0F;
  const int decimals = picture & 0x07;
  int n = 0;
  if ((picture & 0x80) != 0) out[n++] = '-';
  n += std::snprintf(out + n, static_cast<std::size_t>(kPictureTextBytes - n), "%02d", digits);
  if (decimals != 0)
    n += std::snprintf(out + n, static_cast<std::size_t>(kPictureTextBytes - n), ".%02d", decimals);
  return n;
}

int edit_format_text(std::uint8_t flag, std::uint8_t picture, char* out) {
  int n = 0;
  if ((flag & 0x20) != 0)
    out[n++] = '(';
  else if ((flag & 0x10) != 0)
    out[n++] = '-';
  if ((flag & 0x04) != 0)
    out[n++] = '*';
  else if ((flag & 0x02) != 0)
    out[n++] = 'Z';
  if ((flag & 0x01) != 0) out[n++] = ',';
  const int digits = (picture >> 3) & 0x0F;
  const int decimals = picture & 0x07;
  n += std::snprintf(out + n, static_cast<std::size_t>(kEditFormatTextBytes - n), "%02d", digits);
  if (decimals != 0)
    n += std::snprintf(out + n, static_cast<std::size_t>(kEditFormatTextBytes - n), ".%02d",
                       decimals);
  if ((flag & 0x80) != 0)
    out[n++] = ')';
  else if ((flag & 0x40) != 0)
    out[n++] = '-';
  out[n] = 0;
  return n;
}

}  // namespace interp::core
