// A number edited under a typical mask (sign, grouping, two decimals:
// "-,9.2", 15 characters), also as a processor without SSSE3 edits it,
// beside three references on the same values in the same run:
//   - a plain integer formatter written for this one layout, which writes
//     the same 15 characters for every value (checked before the run): the
//     figure of record, the price of reading a mask at all;
//   - snprintf of the integer parts ("%12lld.%02lld": whole units with the
//     sign, then hundredths), which does not group;
//   - snprintf of a double, "%13.2f" of the value in hundredths divided by
//     100, the nearest C format.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "interp/core/editmask.h"

namespace {

constexpr std::size_t kValues = 4096;
constexpr int kWidth = 15;  // of "-,9.2": sign, 9 digits, 2 separators, point, 2 digits

// Amounts in hundredths up to +-10^9, fixed seed.
std::vector<std::int64_t> make_values() {
  std::mt19937_64 rng(0x4D41534BULL);
  std::uniform_int_distribution<std::int64_t> amount(-1000000000, 1000000000);
  std::vector<std::int64_t> values(kValues);
  for (std::int64_t& v : values) v = amount(rng);
  return values;
}

// "-,9.2" without a mask: two decimals always, the whole units only as far
// as they go (blanks before them), a comma before every third digit that
// has one more in front of it, the minus before the first digit.
void plain_amount(std::int64_t value, char* out) {
  std::uint64_t rest = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char* at = out + kWidth;
  *--at = static_cast<char>('0' + rest % 10);
  rest /= 10;
  *--at = static_cast<char>('0' + rest % 10);
  rest /= 10;
  *--at = '.';
  for (int k = 0; rest != 0 && k < 9; ++k) {
    if (k == 3 || k == 6) *--at = ',';
    *--at = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  if (value < 0) *--at = '-';
  while (at > out) *--at = ' ';
}

bool plain_matches_mask(const std::vector<std::int64_t>& values) {
  const interp::core::NumberStyle style;
  for (const std::int64_t v : values) {
    char text[kWidth];
    plain_amount(v, text);
    const interp::core::EditedText edited = interp::core::edit_text("-,9.2", v, style);
    if (edited.length != kWidth || std::memcmp(edited.text, text, kWidth) != 0) return false;
  }
  return true;
}

template <interp::core::EditedText (*kEdit)(std::string_view, std::int64_t, const interp::core::NumberStyle&)>
void edit_values(benchmark::State& state) {
  const std::vector<std::int64_t> values = make_values();
  const interp::core::NumberStyle style;
  for (auto _ : state) {
    for (const std::int64_t v : values) {
      const interp::core::EditedText text = kEdit("-,9.2", v, style);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

void BM_EditUnderMask(benchmark::State& state) { edit_values<interp::core::edit_text>(state); }

// The same edit as a processor without SSSE3 makes it.
void BM_EditUnderMaskWithoutShuffle(benchmark::State& state) {
  edit_values<interp::core::edit_text_scalar>(state);
}

void BM_PlainFormatterSameBytes(benchmark::State& state) {
  const std::vector<std::int64_t> values = make_values();
  if (!plain_matches_mask(values)) {
    state.SkipWithError("the plain formatter does not write what the mask writes");
    return;
  }
  char text[kWidth + 1];
  for (auto _ : state) {
    for (const std::int64_t v : values) {
      plain_amount(v, text);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

void BM_SnprintfIntegerParts(benchmark::State& state) {
  const std::vector<std::int64_t> values = make_values();
  char text[32];
  for (auto _ : state) {
    for (const std::int64_t v : values) {
      const int n = std::snprintf(text, sizeof text, "%12lld.%02lld", static_cast<long long>(v / 100),
                                  std::llabs(static_cast<long long>(v % 100)));
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

void BM_SnprintfNearest(benchmark::State& state) {
  const std::vector<std::int64_t> values = make_values();
  char text[32];
  for (auto _ : state) {
    for (const std::int64_t v : values) {
      const int n = std::snprintf(text, sizeof text, "%13.2f", static_cast<double>(v) / 100.0);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

BENCHMARK(BM_EditUnderMask);
BENCHMARK(BM_EditUnderMaskWithoutShuffle);
BENCHMARK(BM_PlainFormatterSameBytes);
BENCHMARK(BM_SnprintfIntegerParts);
BENCHMARK(BM_SnprintfNearest);

}  // namespace
