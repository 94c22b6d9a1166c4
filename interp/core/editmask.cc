#include "interp/core/editmask.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <immintrin.h>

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

// A mask read once, for one style: the text of a value without digits
// (fill in the integer positions and the separators kept free, '0' in the
// fraction, the point, blanks in the sign places) and where each digit of
// the number goes, from the last: fraction positions first, then integer
// positions, a separator in front of the digit where the one before it
// has a digit in front of it. Every position left of the first digit keeps
// its fill, so an edit copies the text and writes the digits it has.
struct EditPlan {
  bool ok = false;  // false: more than kEditDigitsMax positions
  std::uint8_t length = 0;
  std::uint8_t digits = 0;      // positions I + F
  std::uint8_t fraction = 0;    // positions F
  char fill = ' ';              // of the integer positions
  std::int8_t lead_sign = -1;   // position of the leading sign place, or -1
  std::int8_t trail_sign = -1;  // of the trailing one
  bool parentheses = false;
  // The first position after the first that is no blank in the text
  // without digits, or the length: where a leading sign stands when no
  // digit comes before it.
  std::uint8_t first_mark = 0;
  // Zeros after the text, so that 16 bytes can be copied from any place in it.
  char text[kEditTextMax + 1 + 16] = {};
  std::uint8_t at[kEditDigitsMax] = {};  // where digit j (from the last) goes
  // The separators that can be written, from the last: where each goes and
  // the digit whose presence puts it there (the one in front of it).
  std::uint8_t separators = 0;
  std::uint8_t separator_at[kEditDigitsMax / 3] = {};
  std::uint8_t separator_digit[kEditDigitsMax / 3] = {};
  // The digit positions as runs of neighbours, left to right: where each
  // starts and where its first digit is among the sixteen last digits of
  // a value (the last at 15). After the runs, the point (or a place past
  // the text) and everything from the place after the last digit on are
  // the text's again.
  std::uint8_t runs = 0;
  std::uint8_t run_at[kEditDigitsMax] = {};
  std::uint8_t run_from[kEditDigitsMax] = {};
  std::uint8_t point_at = 0;
  std::uint8_t tail = 0;
  // Every run at most 8 digits and the tail at most 8 from the end: the
  // runs can be stored 8 bytes wide straight into the edited text.
  bool direct = false;
  // A text of at most 16 characters is made in one go: position i takes
  // lane[i] of the digit block (the thousands character in lane 0, which
  // no digit uses) when the value has more than need[i] digits, else the
  // text's character.
  bool shuffled = false;
  alignas(16) std::uint8_t lane[16] = {};
  alignas(16) std::int8_t need[16] = {};
};

// The mask as it is kept with its plan: its bytes and the style read into
// the plan.
struct PlanKey {
  std::uint8_t length = 0;  // 0: empty slot
  char decimal = 0;
  char thousands = 0;
  bool group_from_first = false;
  char mask[24] = {};
};
static_assert(offsetof(PlanKey, mask) == 4, "the head of a key is compared as one word");

EditPlan make_plan(std::string_view mask, const NumberStyle& style) {
  const EditShape s = scan_edit_mask(mask);
  EditPlan p;
  if (s.integer + s.fraction > kEditDigitsMax) return p;
  const bool lead = s.sign == SignKind::kLeading || s.sign == SignKind::kParentheses;
  const bool trail = s.sign == SignKind::kTrailing || s.sign == SignKind::kParentheses;
  // Separator positions kept free, so that the field has the same width
  // whatever the value.
  int free_separators = 0;
  if (s.group) free_separators = std::max(0, style.group_from_first ? s.integer : s.integer - 1) / 3;
  const int length = lead + free_separators + s.integer + s.point + s.fraction + trail;
  p.ok = true;
  p.length = static_cast<std::uint8_t>(length);
  p.digits = static_cast<std::uint8_t>(s.integer + s.fraction);
  p.fraction = static_cast<std::uint8_t>(s.fraction);
  p.fill = s.fill;
  p.parentheses = s.sign == SignKind::kParentheses;
  std::fill(p.text, p.text + length, s.fill);
  int at = length;
  if (trail) {
    p.trail_sign = static_cast<std::int8_t>(--at);
    p.text[at] = ' ';
  }
  int j = 0;
  for (int k = 0; k < s.fraction; ++k, ++j) {
    p.at[j] = static_cast<std::uint8_t>(--at);
    p.text[at] = '0';
  }
  if (s.point) {
    p.text[--at] = style.decimal;
    p.point_at = static_cast<std::uint8_t>(at);
  }
  for (int k = 1; k <= s.integer; ++k, ++j) {
    p.at[j] = static_cast<std::uint8_t>(--at);
    if (free_separators > 0 && k % 3 == 0 && k != s.integer) {
      p.separator_at[p.separators] = static_cast<std::uint8_t>(--at);
      p.separator_digit[p.separators++] = static_cast<std::uint8_t>(j + 1);
      --free_separators;
    }
  }
  if (lead) {
    p.lead_sign = 0;
    p.text[0] = ' ';
  }
  if (p.digits > 0) p.tail = static_cast<std::uint8_t>(p.at[0] + 1);
  int longest = 0;
  for (int k = p.digits - 1, run = 0; k >= 0; --k) {
    if (k == p.digits - 1 || p.at[k] != p.at[k + 1] + 1) {
      p.run_at[p.runs] = p.at[k];
      p.run_from[p.runs++] = static_cast<std::uint8_t>(15 - k);
      run = 0;
    }
    longest = std::max(longest, ++run);
  }
  if (!s.point) p.point_at = p.tail;
  p.direct = longest <= 8 && p.tail + 8 <= kEditTextMax + 1;
  // Longer texts have places beyond the shuffle's sixteen.
  p.shuffled = length <= 16;
  std::fill(std::begin(p.need), std::end(p.need), std::int8_t{127});
  if (p.shuffled) {
    for (int k = 0; k < p.digits; ++k) {
      p.lane[p.at[k]] = static_cast<std::uint8_t>(15 - k);
      p.need[p.at[k]] = -1;
    }
    for (int i = 0; i < p.separators; ++i) {
      p.lane[p.separator_at[i]] = 0;
      p.need[p.separator_at[i]] = static_cast<std::int8_t>(p.separator_digit[i]);
    }
  }
  p.first_mark = static_cast<std::uint8_t>(length);
  for (int i = length - 1; i >= 1; --i)
    if (p.text[i] != ' ') p.first_mark = static_cast<std::uint8_t>(i);
  return p;
}

constexpr int kPlanSlots = 8;

// Decimal digits of x, 1 for 0.
int decimal_digits(std::uint64_t x) {
  static constexpr std::uint64_t kPowers[20] = {
      1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
      1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
      100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
      1000000000000000000ULL, 10000000000000000000ULL};
  // log10 from the bit length, then one correction; x | 1 has as many
  // digits as x (an even x is no power of ten less one) and 0 has one.
  x |= 1;
  const int bits = 64 - __builtin_clzll(x);
  const int guess = (bits * 1233) >> 12;
  return guess + (x >= kPowers[guess] ? 1 : 0);
}

// Eight digits of v (below 10^8) as the bytes of a word, the first digit
// lowest (x86_64 stores it first). The halves of four digits, then their
// pairs, then the digits are split side by side in the lanes of one word:
// x * 10486 >> 20 is x / 100 below 10^4, x * 103 >> 10 is x / 10 below 100,
// and no lane's product reaches the next lane.
inline std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t halves = (v / 10000) | static_cast<std::uint64_t>(v % 10000) << 32;
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
  const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
  return tens | (pairs - tens * 10) << 8 | 0x3030303030303030ULL;
}

// The last sixteen decimal digits of x, leading zeros included, as the
// bytes of a 128-bit number, the first digit lowest; the first k (1 to 16)
// become fill. Kept in registers: stored and read back at other offsets
// it would stall every read.
inline unsigned __int128 digit_block(std::uint64_t x, int k, char fill) {
  constexpr std::uint64_t kTen8 = 100000000ULL;
  if (x >= kTen8 * kTen8) x %= kTen8 * kTen8;
  std::uint64_t w0 = eight_digits(static_cast<std::uint32_t>(x / kTen8));
  std::uint64_t w1 = eight_digits(static_cast<std::uint32_t>(x % kTen8));
  const std::uint64_t fills = 0x0101010101010101ULL * static_cast<std::uint8_t>(fill);
  const std::uint64_t m0 = ~0ULL >> (64 - 8 * std::min(k, 8));
  const std::uint64_t m1 = k > 8 ? ~0ULL >> (64 - 8 * (k - 8)) : 0;
  w0 = (w0 & ~m0) | (fills & m0);
  w1 = (w1 & ~m1) | (fills & m1);
  return static_cast<unsigned __int128>(w1) << 64 | w0;
}

// a when take, else b, without a branch: which it is varies from value to
// value and would be guessed wrong often.
inline char pick(bool take, char a, char b) {
  const unsigned m = 0u - static_cast<unsigned>(take);
  return static_cast<char>((static_cast<unsigned>(a) & m) | (static_cast<unsigned>(b) & ~m));
}

struct PlanCache {
  PlanKey keys[kPlanSlots];
  EditPlan plans[kPlanSlots];
  int last = 0;  // the slot found last
  int next = 0;  // the slot filled next, in turn
};

PlanCache g_plans;

// Masks are short: compared a word at a time inline (overlapping words for
// the ends), not by a call.
template <typename Word>
bool same_word(const char* a, const char* b) {
  Word x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 <= n; i += 8)
      if (!same_word<std::uint64_t>(a + i, b + i)) return false;
    return same_word<std::uint64_t>(a + n - 8, b + n - 8);
  }
  if (n >= 4) return same_word<std::uint32_t>(a, b) && same_word<std::uint32_t>(a + n - 4, b + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The length and the style as one word, laid out as the head of a key
// (x86_64: the first byte lowest). Made by shifts, not by storing the
// bytes and reading them back as a word, which stalls the read.
std::uint32_t key_head(std::size_t length, const NumberStyle& style) {
  return static_cast<std::uint32_t>(length & 0xFF) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(style.decimal)) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(style.thousands)) << 16 |
         static_cast<std::uint32_t>(style.group_from_first ? 1 : 0) << 24;
}

[[gnu::always_inline]] inline bool key_holds(const PlanKey& key, std::uint32_t head,
                                             std::string_view mask) {
  std::uint32_t word;
  std::memcpy(&word, &key, sizeof word);
  return word == head && same_bytes(key.mask, mask.data(), mask.size());
}

EditPlan g_uncached;

// The plan of a mask, kept by the mask's bytes and the style (masks of
// more than 24 characters are read every time).
const EditPlan& plan_for(std::string_view mask, const NumberStyle& style) {
  PlanCache& c = g_plans;
  if (mask.empty() || mask.size() > sizeof c.keys[0].mask) return g_uncached = make_plan(mask, style);
  const std::uint32_t head = key_head(mask.size(), style);
  if (key_holds(c.keys[c.last], head, mask)) [[likely]]
    return c.plans[c.last];
  for (int i = 0; i < kPlanSlots; ++i) {
    if (key_holds(c.keys[i], head, mask)) {
      c.last = i;
      return c.plans[i];
    }
  }
  const int i = c.next;
  c.next = (c.next + 1) % kPlanSlots;
  PlanKey& key = c.keys[i];
  key.length = static_cast<std::uint8_t>(mask.size());
  key.decimal = style.decimal;
  key.thousands = style.thousands;
  key.group_from_first = style.group_from_first;
  std::memcpy(key.mask, mask.data(), mask.size());
  c.plans[i] = make_plan(mask, style);
  c.last = i;
  return c.plans[i];
}

}  // namespace

namespace {

// A negative value's sign, in its places.
inline void put_sign(char* text, const EditPlan& p, std::int64_t value, int n) {
  if (value >= 0 || (p.lead_sign < 0 && p.trail_sign < 0)) return;
  if (p.trail_sign >= 0) text[p.trail_sign] = p.parentheses ? ')' : '-';
  if (p.lead_sign >= 0) {
    // A leading sign floats right to stand before the first non-blank: the
    // first digit written (the leftmost) or the first mark of the text.
    const int length = p.length;
    int first = p.first_mark;
    if (n > 0 && p.at[n - 1] < first) first = p.at[n - 1];
    const int sign_at = first > 1 && first < length ? first - 1 : 0;
    text[sign_at] = p.parentheses ? '(' : '-';
  }
}

// Writes the edit of value under plan p into text, which holds
// kEditTextMax + 1 bytes when kDirect (the plan is direct) and 24 more
// otherwise.
//
// The digits of the magnitude (unsigned, so that the most negative value
// has its digits too), as many as there are positions; 0 has one. The last
// sixteen digits are made straight-line in two independent halves of eight,
// two at a time from a table of pairs, and kept in registers; the integer
// positions before the value's first digit take the fill in place of their
// zeros (a word at a time; a fraction keeps its zeros). Each run of
// neighbouring digit places is stored whole, 8 bytes wide when direct, 16
// otherwise, left to right, so that a run's excess falls on the run after
// it; then the point and the tail are put back, and each separator takes
// its character or keeps the text's, chosen without a branch.
template <bool kDirect>
void write_edit(char* text, const EditPlan& p, std::int64_t value, const NumberStyle& style) {
  const std::uint64_t rest =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const int n = std::min(decimal_digits(rest), static_cast<int>(p.digits));
  const unsigned __int128 digits =
      digit_block(rest, 16 - std::max(n, static_cast<int>(p.fraction)), p.fill);
  std::memcpy(text, p.text, kEditTextMax + 1);
  for (int r = 0; r < p.runs; ++r) {
    const unsigned __int128 run = digits >> (8 * p.run_from[r]);
    const auto first = static_cast<std::uint64_t>(run);
    std::memcpy(text + p.run_at[r], &first, 8);
    if constexpr (!kDirect) {
      const auto second = static_cast<std::uint64_t>(run >> 64);
      std::memcpy(text + p.run_at[r] + 8, &second, 8);
    }
  }
  text[p.point_at] = p.text[p.point_at];
  std::memcpy(text + p.tail, p.text + p.tail, kDirect ? 8 : 16);
  for (int i = 0; i < p.separators; ++i)
    text[p.separator_at[i]] = pick(p.separator_digit[i] < n, style.thousands, p.text[p.separator_at[i]]);
  put_sign(text, p, value, n);
}

// The edit of value under a plan of at most 16 characters, in one shuffle
// of the digit block and one blend with the text.
[[gnu::target("ssse3")]] EditedText edit_shuffled(const EditPlan& p, std::int64_t value,
                                                  const NumberStyle& style) {
  EditedText out;
  out.length = p.length;
  out.ok = true;
  const std::uint64_t rest =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const int n = std::min(decimal_digits(rest), static_cast<int>(p.digits));
  const unsigned __int128 digits =
      digit_block(rest, 16 - std::max(n, static_cast<int>(p.fraction)), p.fill);
  const auto low = (static_cast<std::uint64_t>(digits) & ~0xFFULL) |
                   static_cast<std::uint8_t>(style.thousands);
  const __m128i block = _mm_set_epi64x(static_cast<long long>(digits >> 64), static_cast<long long>(low));
  const __m128i chosen = _mm_shuffle_epi8(block, _mm_load_si128(reinterpret_cast<const __m128i*>(p.lane)));
  const __m128i take = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(p.need)));
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.text));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.text),
                   _mm_or_si128(_mm_and_si128(take, chosen), _mm_andnot_si128(take, text)));
  put_sign(out.text, p, value, n);
  return out;
}

const bool g_has_ssse3 = __builtin_cpu_supports("ssse3");

EditedText edit_with(const EditPlan& p, std::int64_t value, const NumberStyle& style, bool general) {
  EditedText out;
  if (!p.ok) return out;
  out.length = p.length;
  out.ok = true;
  if (p.direct && !general) {
    write_edit<true>(out.text, p, value, style);
  } else {
    char staged[kEditTextMax + 1 + 24];
    write_edit<false>(staged, p, value, style);
    std::memcpy(out.text, staged, sizeof out.text);
  }
  return out;
}

}  // namespace

EditedText edit_text(std::string_view mask, std::int64_t value, const NumberStyle& style) {
  const EditPlan& p = plan_for(mask, style);
  if (p.ok && p.shuffled && g_has_ssse3) [[likely]]
    return edit_shuffled(p, value, style);
  return edit_with(p, value, style, false);
}

EditedText edit_text_general(std::string_view mask, std::int64_t value, const NumberStyle& style) {
  return edit_with(make_plan(mask, style), value, style, true);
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
