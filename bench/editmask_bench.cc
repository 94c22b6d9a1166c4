// A number edited under a typical mask (sign, grouping, two decimals:
// "-,9.2") beside snprintf with the nearest format ("%13.2f" of the value
// in hundredths) on the same values: the ratio is the price of the mask
// machinery against the C library's formatter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "interp/core/editmask.h"

namespace {

constexpr std::size_t kValues = 4096;

// Amounts in hundredths up to +-10^9, fixed seed.
std::vector<std::int64_t> make_values() {
  std::mt19937_64 rng(0x4D41534BULL);
  std::uniform_int_distribution<std::int64_t> amount(-1000000000, 1000000000);
  std::vector<std::int64_t> values(kValues);
  for (std::int64_t& v : values) v = amount(rng);
  return values;
}

void BM_EditUnderMask(benchmark::State& state) {
  const std::vector<std::int64_t> values = make_values();
  const interp::core::NumberStyle style;
  for (auto _ : state) {
    for (const std::int64_t v : values) {
      const interp::core::EditedText text = interp::core::edit_text("-,9.2", v, style);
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
BENCHMARK(BM_SnprintfNearest);

}  // namespace
