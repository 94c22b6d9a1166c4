// A mix of IL work as business programs do it, each program run by the fast
// loop and by the table loop (the form it replaced) in the same run:
//   fields       copy a name field between buffers, compare it, move raw
//                bytes, load a counter field, add to it and store it back
//   amounts      multiply a quantity by a price, divide by 100 and write the
//                amount under an edit format ("Z,9.2") into a buffer
//   subroutines  a local GOS and a call of another program with GOSUB, each
//                adding to a counter and returning
//   counting     the tight counter loop of il_loop_bench, for scale
// Each loop iteration ends by counting N0 up to N1; loops_per_second is
// the figure to compare. The programs are assembled with the IL assembler
// and served from memory to the segment cache.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "tools/ilasm/ilasm.h"

namespace {

using namespace interp::core;

constexpr std::int64_t kLoops = 100'000;

constexpr const char* kPrograms = R"(
.program 1 FIELDS
loop:   INIT RP
        INIT ZP
        STR= Z, R
        INIT RP
        INIT ZP
        IFS = R, Z, same
        TRAP
same:   INIT RP
        INIT XP
        8
        MOVE X, R
        INIT YP
        FIELD 4 Y
        N2=
        INIT YP
        N2
        N3
        +
        FIELD= 4 Y
        N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC

.program 2 AMOUNTS
loop:   N2
        N3
        *
        FIELD 1 #100
        /
        N4=
        INIT RP
        N4
        SPOOL FMT 1, R, 9.2
        N2
        7
        +
        N2=
        N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC

.program 3 SUBROUTINES
loop:   GOS sub
        4
        GOSUB
        N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC
sub:    N2
        1
        +
        N2=
        RETURN

.program 4 CALLED
        N3
        1
        +
        N3=
        RETURN

.program 5 COUNTING
loop:   N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC
)";

using SegKey = std::tuple<int, int, int, int>;
std::map<SegKey, std::array<std::uint8_t, 256>> g_code;

bool serve(int pvol, int lib, int prog, int seg, std::uint8_t* code) {
  const auto it = g_code.find({pvol, lib, prog, seg});
  if (it == g_code.end()) return false;
  std::memcpy(code, it->second.data(), 256);
  return true;
}

// The machine as start-up leaves it, running one -P program from memory.
bool set_up_machine() {
  if (g_code.empty()) {
    const ilasm::Assembly a = ilasm::assemble(kPrograms);
    if (!a.ok()) {
      std::fprintf(stderr, "il_mix_bench: %s\n", a.error.c_str());
      return false;
    }
    for (const auto& p : a.libraries.at(0).programs)
      for (std::size_t s = 0; s < p.segments.size(); ++s)
        g_code[{0, 5, p.number, static_cast<int>(s)}] = p.segments[s];
  }
  g_proc.stage = 0;
  g_settings.has_program_name = true;  // ESC ends the run
  g_settings.server_mode = true;
  if (!machine_alloc() || !seg_cache_alloc()) return false;
  set_segment_loader(&serve);
  init_work_areas();
  for (WhenVector& v : g_machine.when) v.volume = -1;
  page().decimal_char = '.' | 0x80;
  page().thousands_char = ',' | 0x80;
  // A name field in R for the field program.
  str_to_hibit("ACME TRADING LTD", part() + 1024, 40);
  return true;
}

void BM_Mix(benchmark::State& state, int program, Dispatch how) {
  if (!set_up_machine()) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  g_loop.dispatch = how;
  bool ok = true;
  for (auto _ : state) {
    g_machine.sp = 0;
    g_machine.gsp = 0;
    page().n[0] = 0;
    page().n[1] = kLoops;
    page().n[2] = 1;
    page().n[3] = 1234;
    std::memset(part() + 7 * 256, 0, 4);  // the counter field at the start of Y
    seg_load(0, 5, program, 0);
    il_run_restartable();
    ok = ok && page().n[0] == kLoops;
    benchmark::DoNotOptimize(page().n[0]);
  }
  g_loop.dispatch = Dispatch::kFast;
  if (!ok) state.SkipWithError("the program did not count to its limit");
  state.counters["loops_per_second"] =
      benchmark::Counter(static_cast<double>(kLoops), benchmark::Counter::kIsIterationInvariantRate);
  seg_cache_free();
  machine_free();
}

BENCHMARK_CAPTURE(BM_Mix, fields_fast, 1, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, fields_table, 1, Dispatch::kTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, amounts_fast, 2, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, amounts_table, 2, Dispatch::kTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, subroutines_fast, 3, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, subroutines_table, 3, Dispatch::kTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, counting_fast, 5, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, counting_table, 5, Dispatch::kTable)->Unit(benchmark::kMillisecond);

}  // namespace
