// IL multiplication and division beside the plain C++ operators on the same
// operands: the ratio is the price of the overflow check and of the
// non-negative remainder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "interp/core/int64.h"

namespace {

constexpr std::size_t kPairs = 4096;

struct Operands {
  std::vector<std::int64_t> a;
  std::vector<std::int64_t> b;
};

// Signed operands of up to `bits` magnitude bits each, fixed seed; divisors
// are never 0. Products of two 31-bit operands never overflow.
Operands make_operands(int bits) {
  std::mt19937_64 rng(0x4D4F4B414CULL + static_cast<std::uint64_t>(bits));
  const std::uint64_t mask = bits >= 63 ? ~std::uint64_t{0} >> 1 : (std::uint64_t{1} << bits) - 1;
  Operands ops;
  ops.a.reserve(kPairs);
  ops.b.reserve(kPairs);
  for (std::size_t i = 0; i < kPairs; ++i) {
    auto draw = [&] {
      const auto magnitude = static_cast<std::int64_t>(rng() & mask);
      return (rng() & 1) != 0 ? -magnitude : magnitude;
    };
    ops.a.push_back(draw());
    std::int64_t divisor = draw();
    ops.b.push_back(divisor == 0 ? 1 : divisor);
  }
  return ops;
}

void BM_Int64Mul(benchmark::State& state) {
  const Operands ops = make_operands(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPairs; ++i) {
      const auto product = interp::core::int64_mul(ops.a[i], ops.b[i]);
      benchmark::DoNotOptimize(product);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPairs));
}

void BM_NativeMul(benchmark::State& state) {
  const Operands ops = make_operands(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPairs; ++i) {
      const std::int64_t product = ops.a[i] * ops.b[i];
      benchmark::DoNotOptimize(product);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPairs));
}

void BM_Int64DivMod(benchmark::State& state) {
  const Operands ops = make_operands(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPairs; ++i) {
      const auto parts = interp::core::int64_divmod(ops.a[i], ops.b[i]);
      benchmark::DoNotOptimize(parts);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPairs));
}

void BM_NativeDivMod(benchmark::State& state) {
  const Operands ops = make_operands(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPairs; ++i) {
      const std::int64_t quotient = ops.a[i] / ops.b[i];
      const std::int64_t remainder = ops.a[i] % ops.b[i];
      benchmark::DoNotOptimize(quotient);
      benchmark::DoNotOptimize(remainder);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPairs));
}

// 15 bits: the small operands of everyday programs; 31 bits: products that
// still fit; 62 bits (division only): full-width operands.
BENCHMARK(BM_Int64Mul)->Arg(15)->Arg(31);
BENCHMARK(BM_NativeMul)->Arg(15)->Arg(31);
BENCHMARK(BM_Int64DivMod)->Arg(15)->Arg(31)->Arg(62);
BENCHMARK(BM_NativeDivMod)->Arg(15)->Arg(31)->Arg(62);

}  // namespace
