// A mix of IL work as business programs do it, each program run by the fast
// loop and by the table loop (the form it replaced) in the same run:
//   fields       copy a name field between buffers, compare it, move raw
//                bytes, load a counter field, add to it and store it back
//   amounts      multiply a quantity by a price, divide by 100 and write the
//                amount under an edit format ("Z,9.2") into a buffer
//   subroutines  a local GOS and a call of another program with GOSUB, each
//                adding to a counter and returning
//   keyed        READ KEY by a key taken from a table in turn (16 keys
//                spread over a data file of 20,000 records of 100 bytes on
//                file 1), then add the record's first byte to a total
//   counting     the tight counter loop of il_loop_bench, for scale
// Each loop iteration ends by counting N0 up to N1; loops_per_second is
// the figure to compare. The programs are assembled with the IL assembler
// and served from memory to the segment cache.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bench/bench_tree.h"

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

.program 6 KEYED
loop:   INIT XP
        N
        16
        /
        N3=
        REM
        16
        *
        STR= KEY X[]
        REC=0
        1
        READ KEY miss
        INIT RP
        FIELD 1 R
        N2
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
miss:   NOP
        .byte 0xE5      ; a miss is an error: the run ends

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

constexpr int kKeyedProgram = 6;
// The machine as start-up leaves it, running one -P program from memory;
// for the keyed program file 1 open on the data file and the key table in X.
bool set_up_machine(int program) {
  if (!bench::start_machine(kPrograms, "il_mix_bench")) return false;
  page().decimal_char = '.' | 0x80;
  page().thousands_char = ',' | 0x80;
  // A name field in R for the field program.
  str_to_hibit("ACME TRADING LTD", part() + 1024, 40);
  if (program == kKeyedProgram) bench::key_table_file("il_mix_bench").put_in_machine();
  return true;
}

void BM_Mix(benchmark::State& state, int program, Dispatch how) {
  if (!set_up_machine(program)) {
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
BENCHMARK_CAPTURE(BM_Mix, keyed_fast, kKeyedProgram, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, keyed_table, kKeyedProgram, Dispatch::kTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, counting_fast, 5, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, counting_table, 5, Dispatch::kTable)->Unit(benchmark::kMillisecond);

}  // namespace
