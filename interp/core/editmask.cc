#include "interp/core/editmask.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cpuid.h>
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
  // A text of at most 16 characters is made in one go from the digit
  // block (the last sixteen digits of the value, one a lane, the first
  // lowest): position i takes lane[i] of the block with or_bits[i] or'd in
  // ('0' on a digit's place; a separator's place takes no lane and gets
  // the thousands character) where take[n] is set for a value of n digits
  // (n capped at 16), else the character of base[n][0], the text, or of
  // base[n][1] for a negative value: the text with the sign in its place.
  bool shuffled = false;
  alignas(16) std::uint8_t lane[16] = {};
  alignas(16) std::uint8_t or_bits[16] = {};
  alignas(16) std::uint8_t take[17][16] = {};
  alignas(16) char base[17][2][16] = {};
};

// A negative value's sign, in its places, for a value of n digits.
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
  p.first_mark = static_cast<std::uint8_t>(length);
  for (int i = length - 1; i >= 1; --i)
    if (p.text[i] != ' ') p.first_mark = static_cast<std::uint8_t>(i);
  return p;
}

// The shuffle's tables of a plan that is edited by it (made apart: the
// general writer does without them).
void add_shuffle_tables(EditPlan& p, const NumberStyle& style) {
  if (!p.ok || !p.shuffled) return;
  // need[i]: the digit count a value must pass for place i to be taken
  // from the block; a fraction's digits are always taken (its zeros are
  // the value's), an integer digit k only when the value has it.
  std::int8_t need[16];
  std::fill(std::begin(need), std::end(need), std::int8_t{127});
  std::fill(std::begin(p.lane), std::end(p.lane), std::uint8_t{0x80});
  for (int k = 0; k < p.digits; ++k) {
    p.lane[p.at[k]] = static_cast<std::uint8_t>(15 - k);
    p.or_bits[p.at[k]] = '0';
    need[p.at[k]] = static_cast<std::int8_t>(k < p.fraction ? -1 : k);
  }
  for (int i = 0; i < p.separators; ++i) {
    p.or_bits[p.separator_at[i]] = static_cast<std::uint8_t>(style.thousands);
    need[p.separator_at[i]] = static_cast<std::int8_t>(p.separator_digit[i]);
  }
  for (int n = 0; n <= 16; ++n) {
    for (int i = 0; i < 16; ++i) p.take[n][i] = n > need[i] ? 0xFF : 0;
    std::copy(p.text, p.text + 16, p.base[n][0]);
    std::copy(p.text, p.text + 16, p.base[n][1]);
    put_sign(p.base[n][1], p, -1, std::min(n, static_cast<int>(p.digits)));
  }
}

// A plan for edit_text: with the shuffle's tables.
EditPlan make_shuffle_plan(std::string_view mask, const NumberStyle& style) {
  EditPlan p = make_plan(mask, style);
  add_shuffle_tables(p, style);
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

// The mask as it is kept with its plan: its length and the style read
// into the plan as one word (x86_64: the first byte lowest; 0 in an empty
// slot), and its bytes as up to three words (see mask_words).
struct PlanKey {
  std::uint32_t head = 0;
  // The head again when the plan is edited by the shuffle (and the
  // processor has it), else a word no head is (a length of 255): the one
  // compare of the shuffle's path.
  std::uint32_t shuffle_head = ~0u;
  std::uint64_t words[3] = {};
};

struct CachedPlan {
  PlanKey key;
  EditPlan plan;
};

struct PlanCache {
  CachedPlan slots[kPlanSlots];
  const CachedPlan* last = &slots[0];  // the slot found last
  int next = 0;                        // the slot filled next, in turn
};

PlanCache g_plans;

// Whether the processor has SSSE3's byte shuffle. One question to the
// processor, asked when a plan is first looked up rather than at every
// start (the compiler's full processor model asks a score of them, each
// slow under a hypervisor); the edit's fast path never asks.
bool has_ssse3() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
  }();
  return has;
}

// Masks of more characters than this are read on every edit.
constexpr std::size_t kCachedMaskMax = 24;

// The bytes of a mask of 1 to 24 characters as words, loaded inline (the
// ends by overlapping loads, never past the mask): with the length they
// give every byte back, so that equal words and lengths are equal masks.
struct MaskWords {
  std::uint64_t a = 0, b = 0, c = 0;
};

template <typename Word>
[[gnu::always_inline]] inline std::uint64_t load_word(const char* at) {
  Word w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

[[gnu::always_inline]] inline MaskWords mask_words(const char* m, std::size_t n) {
  MaskWords w;
  if (n < 4) {
    w.a = static_cast<std::uint64_t>(static_cast<std::uint8_t>(m[0])) |
          static_cast<std::uint64_t>(static_cast<std::uint8_t>(m[n / 2])) << 8 |
          static_cast<std::uint64_t>(static_cast<std::uint8_t>(m[n - 1])) << 16;
  } else if (n <= 8) {
    w.a = load_word<std::uint32_t>(m) | load_word<std::uint32_t>(m + n - 4) << 32;
  } else {
    w.a = load_word<std::uint64_t>(m);
    if (n <= 16) {
      w.b = load_word<std::uint64_t>(m + n - 8);
    } else {
      w.b = load_word<std::uint64_t>(m + 8);
      w.c = load_word<std::uint64_t>(m + n - 8);
    }
  }
  return w;
}

// The length and the style as one word, laid out as a key's head. Made by
// shifts, not by storing the bytes and reading them back as a word, which
// stalls the read.
[[gnu::always_inline]] inline std::uint32_t key_head(std::size_t length, const NumberStyle& style) {
  static_assert(offsetof(NumberStyle, thousands) == offsetof(NumberStyle, decimal) + 1,
                "the two characters of a style are read as one half-word");
  std::uint16_t characters;
  std::memcpy(&characters, &style.decimal, sizeof characters);
  return static_cast<std::uint32_t>(length & 0xFF) | static_cast<std::uint32_t>(characters) << 8 |
         static_cast<std::uint32_t>(style.group_from_first ? 1 : 0) << 24;
}

EditPlan g_uncached;

// The plan of a mask, kept by the mask's bytes and the style (empty masks
// and masks of more than kCachedMaskMax characters are read every time).
const EditPlan& plan_for(std::string_view mask, const NumberStyle& style) {
  PlanCache& c = g_plans;
  if (mask.empty() || mask.size() > kCachedMaskMax) return g_uncached = make_shuffle_plan(mask, style);
  const std::uint32_t head = key_head(mask.size(), style);
  const MaskWords w = mask_words(mask.data(), mask.size());
  auto holds = [&](const PlanKey& key) {
    return ((key.head ^ head) | (key.words[0] ^ w.a) | (key.words[1] ^ w.b) | (key.words[2] ^ w.c)) == 0;
  };
  if (holds(c.last->key)) [[likely]]
    return c.last->plan;
  for (const CachedPlan& slot : c.slots) {
    if (holds(slot.key)) {
      c.last = &slot;
      return slot.plan;
    }
  }
  CachedPlan& slot = c.slots[c.next];
  c.next = (c.next + 1) % kPlanSlots;
  slot.plan = make_shuffle_plan(mask, style);
  slot.key.head = head;
  slot.key.shuffle_head = slot.plan.ok && slot.plan.shuffled && has_ssse3() ? head : ~0u;
  slot.key.words[0] = w.a;
  slot.key.words[1] = w.b;
  slot.key.words[2] = w.c;
  c.last = &slot;
  return slot.plan;
}

}  // namespace

namespace {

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

// The sixteen digits of high * 10^8 + low (each below 10^8) as the values
// 0 to 9 in the bytes of a vector, the first lowest: on all lanes at once,
// each half split into fours (x / 10^4 as x * 0xD1B71759 >> 45 below
// 10^8), the fours into pairs (x / 100 as x * 5243 >> 19 below 10^4) and
// the pairs into digits (x / 10 as x * 6554 >> 16 below 100).
// The multipliers of the products taken back (100, 10) are hidden from
// the compiler, which would otherwise make each of them a chain of shifts
// and additions: five and three instructions where one does.
inline __m128i digit_lanes(std::uint64_t high, std::uint64_t low) {
  __m128i hundred = _mm_set1_epi16(100);
  __m128i ten = _mm_set1_epi16(10);
  asm("" : "+x"(hundred), "+x"(ten));
  const __m128i halves = _mm_set_epi64x(static_cast<long long>(low), static_cast<long long>(high));
  const __m128i fours_high = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi64x(0xD1B71759)), 45);
  const __m128i fours_low = _mm_sub_epi32(halves, _mm_mul_epu32(fours_high, _mm_set1_epi64x(10000)));
  const __m128i fours = _mm_or_si128(fours_high, _mm_slli_epi64(fours_low, 32));
  const __m128i pairs_high = _mm_srli_epi16(_mm_mulhi_epu16(fours, _mm_set1_epi16(5243)), 3);
  const __m128i pairs_low = _mm_sub_epi16(fours, _mm_mullo_epi16(pairs_high, hundred));
  const __m128i pairs = _mm_or_si128(pairs_high, _mm_slli_epi32(pairs_low, 16));
  const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
  const __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, ten));
  return _mm_or_si128(tens, _mm_slli_epi16(ones, 8));
}

template <typename T>
inline __m128i load16(const T* at) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(at));
}

// SSSE3's byte shuffle, written out: the code around it is built for every
// x86_64 processor, and reaches it only where the processor has SSSE3
// (has_ssse3), so that the edit needs no second function to get there.
inline __m128i shuffle_bytes(__m128i bytes, __m128i lanes) {
  asm("pshufb %1, %0" : "+x"(bytes) : "x"(lanes));
  return bytes;
}

// The edit of value under a plan of at most 16 characters: the digit
// block, one shuffle of it into the places, one blend with the text (the
// sign already in its place for a negative value), no branch on the value
// but one, for values of more than sixteen digits.
[[gnu::always_inline]] inline EditedText edit_shuffled(const EditPlan& p, std::int64_t value) {
  constexpr std::uint64_t kTen8 = 100000000ULL;
  const auto negative = static_cast<std::uint64_t>(value >> 63);
  std::uint64_t rest = (static_cast<std::uint64_t>(value) ^ negative) - negative;
  const int n = std::min(decimal_digits(rest), 16);
  if (rest >= kTen8 * kTen8) [[unlikely]]
    rest %= kTen8 * kTen8;
  const std::uint64_t high = rest / kTen8;
  const __m128i digits = digit_lanes(high, rest - high * kTen8);
  const __m128i chosen = _mm_or_si128(shuffle_bytes(digits, load16(p.lane)), load16(p.or_bits));
  const __m128i take = load16(p.take[n]);
  const __m128i base = load16(p.base[n][negative & 1]);
  const __m128i text = _mm_or_si128(_mm_and_si128(take, chosen), _mm_andnot_si128(take, base));
  EditedText out;
  out.ok = true;
  out.length = p.length;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.text), text);
  return out;
}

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

// The edit where the plan is not the last one used or not for the shuffle.
[[gnu::noinline]] EditedText edit_looked_up(std::string_view mask, std::int64_t value,
                                            const NumberStyle& style) {
  const EditPlan& p = plan_for(mask, style);
  if (p.ok && p.shuffled && has_ssse3()) return edit_shuffled(p, value);
  return edit_with(p, value, style, false);
}

}  // namespace

EditedText edit_text_scalar(std::string_view mask, std::int64_t value, const NumberStyle& style) {
  return edit_with(plan_for(mask, style), value, style, false);
}

// A mask of up to 16 characters used last, for the same style, and edited
// by the shuffle is found by one compare.
EditedText edit_text(std::string_view mask, std::int64_t value, const NumberStyle& style) {
  const std::size_t length = mask.size();
  if (length - 1 < 16) [[likely]] {
    const MaskWords w = mask_words(mask.data(), length);
    const CachedPlan& last = *g_plans.last;
    if (((last.key.shuffle_head ^ key_head(length, style)) | (last.key.words[0] ^ w.a) |
         (last.key.words[1] ^ w.b)) == 0) [[likely]]
      return edit_shuffled(last.plan, value);
  }
  return edit_looked_up(mask, value, style);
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
