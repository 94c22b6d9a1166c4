// The fetch-and-dispatch loop beside Lua 5.4's interpreter on the same tight
// loop: a counter loaded, incremented, stored and compared with a limit, and
// a branch back while it is below. The IL program is assembled with the
// IL assembler and run by the interpreter's own loop from its segment
// cache; Lua runs the same loop as compiled from source, as a while loop
// and as a numeric for. Items are the
// virtual-machine instructions each one executes (Lua's counted once with a
// count hook), so items_per_second compares the cost per operation; the
// loops_per_second counter compares whole iterations. The table loop, the
// form the fast loop replaced, runs the same program beside them, and so
// does the fast loop with the IL monitor: set up as start-up leaves it with
// -I (its use allowed, not loaded), and loaded, running with five traps and
// five watches that never fire, so that the stop test runs before every
// instruction. The counting step in its other forms (a limit written in the
// code, the limit first, a step of 2, counting down) runs beside them, and a
// byte loop over a buffer beside Lua summing a table.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_tree.h"
#include "interp/core/monitor_hooks.h"
#include "interp/monitor/monitor.h"

namespace {

using namespace interp::core;

constexpr std::int64_t kLoops = 1'000'000;

// N0 counts up to the limit in N1: seven instructions a loop, then ESC.
// Program 1; the segments of every program are assembled once a process,
// so both programs below are given to every start of the machine.
constexpr const char* kIlLoop = R"(
.program 1
loop:   N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC
)";
constexpr std::int64_t kIlPerLoop = 7;

// The same loop with a body (N2 := N2 + N3): the counting step no longer
// branches back to itself, so every loop is two dispatches, the body's and
// the step's. Beside Lua's numeric for with the same body.
constexpr const char* kIlBodyLoop = R"(
.program 2
loop:   N2
        N3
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
)";
constexpr std::int64_t kIlBodyPerLoop = 11;

// The counting step in the other forms a compiler writes, each a whole
// loop of one entry like program 1: the limit as an inline number (a
// constant above 63), the limit first in the compare, a step of 2 (to twice
// the limit in N1) and counting down to 0 (from the limit).
constexpr const char* kIlStepForms = R"(
.program 3
loop:   N
        1
        +
        N=
        N
        FIELD 4 #1000000
        IF < loop
        ESC

.program 4
loop:   N
        1
        +
        N=
        N1
        N
        IF > loop
        ESC

.program 5
loop:   N
        2
        +
        N=
        N
        N1
        IF < loop
        ESC

.program 6
loop:   N
        1
        -
        N=
        N
        0
        IF > loop
        ESC
)";

// A byte loop: N2 sums the 250 bytes of R from its start, N3 counts them,
// N0 counts the passes. A loop is one byte; eleven instructions a byte,
// two entries (the sum with its field load, and the inner step). Beside
// Lua summing a table of 250 numbers the same way.
constexpr const char* kIlByteLoop = R"(
.program 7
outer:  INIT RP
        0
        N3=
inner:  N2
        FIELD 1 R
        +
        N2=
        N3
        1
        +
        N3=
        N3
        FIELD 2 #250
        IF < inner
        N
        1
        +
        N=
        N
        N1
        IF < outer
        ESC
)";
constexpr std::int64_t kBytes = 250;

// Lua's two ways of writing it: the while loop (three Lua instructions a
// loop: compare, add, jump back) and the numeric for that a Lua programmer
// writes for counting (one instruction a loop, FORLOOP: add, compare and
// jump back in one).
constexpr const char* kLuaWhileLoop = R"(
local n = ...
local i = 0
while i < n do i = i + 1 end
return i
)";
constexpr const char* kLuaForLoop = R"(
local n = ...
for i = 1, n do end
return n
)";
constexpr const char* kLuaTableLoop = R"(
local n = ...
local t = {}
for i = 1, 250 do t[i] = i % 128 end
local s = 0
for j = 1, n // 250 do
  for i = 1, 250 do s = s + t[i] end
end
return n
)";
constexpr const char* kLuaForBodyLoop = R"(
local n = ...
local s, d = 0, 3
for i = 1, n do s = s + d end
return n
)";

enum class Monitor { kNone, kLinked, kLoaded };

// Five traps in a program the loop never enters and five watches of five
// kinds on values the loop never gives them.
void arm_monitor() {
  using namespace interp::monitor;
  g_ilmon = {};
  g_ilmon.goto_pvol = -1;
  for (int i = 0; i < kTrapEntries; ++i) g_ilmon.trap_table[i] = {1, 0, 5, 2, 0, i};
  const auto watch = [](int i, int kind, int which, std::int64_t value) {
    watch_entry& e = g_ilmon.watch_table[i];
    e = {};
    e.state = kWatchArmed;
    e.kind = kind;
    e.which = which;
    e.relation = '=';
    e.location = ilmon_watch_location(kind, which, 0);
    std::memcpy(e.value, &value, sizeof value);
  };
  watch(0, kWatchNumeric, 5, 12345);
  watch(1, kWatchNumeric, 64, -1);
  watch(2, kWatchFlag, 1, 200);
  watch(3, kWatchSysvar, sv::kStatus, 250);
  watch(4, kWatchAlpha, 2, 0);
  std::strcpy(reinterpret_cast<char*>(g_ilmon.watch_table[4].value), "ZZ");
}

// One IL loop: the program, N0 and N1 at its start, N0 at its end, and
// instructions a loop; kLoops loops a run.
struct IlLoop {
  int program = 1;
  std::int64_t start = 0, limit = kLoops, end = kLoops;
  std::int64_t per_loop = kIlPerLoop;
};

void run_il_loop(benchmark::State& state, Dispatch how, Monitor monitor = Monitor::kNone,
                 IlLoop loop = {}) {
  static const std::string programs =
      std::string(kIlLoop) + kIlBodyLoop + kIlStepForms + kIlByteLoop;
  if (!bench::start_machine(programs.c_str(), "il_loop_bench")) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  g_loop.dispatch = how;
  if (monitor != Monitor::kNone) {
    g_settings.monitor_enable = true;
    interp::monitor::ilmon_start_up();
  }
  if (monitor == Monitor::kLoaded) {
    arm_monitor();
    g_ilmon_loaded = 1;
  }
  for (auto _ : state) {
    page().n[0] = loop.start;
    page().n[1] = loop.limit;
    seg_load(0, 5, loop.program, 0);  // a cache hit after the first run
    il_run_restartable();
    benchmark::DoNotOptimize(page().n[0]);
  }
  g_loop.dispatch = Dispatch::kFast;
  g_ilmon_loaded = 0;
  g_settings.monitor_enable = false;
  if (page().n[0] != loop.end) state.SkipWithError("the IL loop did not count to its limit");
  state.SetItemsProcessed(state.iterations() * (loop.per_loop * kLoops + 1));
  state.counters["loops_per_second"] =
      benchmark::Counter(static_cast<double>(kLoops), benchmark::Counter::kIsIterationInvariantRate);
  seg_cache_free();
  machine_free();
}

void BM_IlLoop(benchmark::State& state) { run_il_loop(state, Dispatch::kFast); }
// The table loop the fast one replaced, for the ratio between them.
void BM_IlLoopTable(benchmark::State& state) { run_il_loop(state, Dispatch::kTable); }
// The monitor's use allowed but not loaded: the loop's one attention test.
void BM_IlLoopMonitorNotLoaded(benchmark::State& state) {
  run_il_loop(state, Dispatch::kFast, Monitor::kLinked);
}
// The monitor loaded in run mode 0: every instruction alone, its stop test
// before each.
void BM_IlLoopMonitorLoaded(benchmark::State& state) { run_il_loop(state, Dispatch::kFast, Monitor::kLoaded); }

std::int64_t g_lua_count = 0;
void count_instruction(lua_State*, lua_Debug*) { ++g_lua_count; }

// Runs the compiled chunk (on top of the stack) for n loops; false on error.
bool run_lua(lua_State* lua, std::int64_t n) {
  lua_pushvalue(lua, -1);
  lua_pushinteger(lua, n);
  if (lua_pcall(lua, 1, 1, 0) != LUA_OK) return false;
  const bool counted = lua_tointeger(lua, -1) == n;
  lua_pop(lua, 1);
  return counted;
}

// Lua instructions of one run of n loops, by the count hook.
std::int64_t lua_instructions(lua_State* lua, std::int64_t n) {
  g_lua_count = 0;
  lua_sethook(lua, &count_instruction, LUA_MASKCOUNT, 1);
  const bool ok = run_lua(lua, n);
  lua_sethook(lua, nullptr, 0, 0);
  return ok ? g_lua_count : -1;
}

void run_lua_loop(benchmark::State& state, const char* source) {
  lua_State* lua = luaL_newstate();
  if (lua == nullptr || luaL_loadstring(lua, source) != LUA_OK) {
    state.SkipWithError("Lua set-up failed");
    if (lua != nullptr) lua_close(lua);
    return;
  }
  const std::int64_t per_run = lua_instructions(lua, kLoops);
  const std::int64_t per_loop = (lua_instructions(lua, 2 * kLoops) - per_run) / kLoops;
  bool ok = per_run > 0;
  for (auto _ : state) ok = run_lua(lua, kLoops) && ok;
  if (!ok) state.SkipWithError("the Lua loop failed");
  state.SetItemsProcessed(state.iterations() * per_run);
  state.counters["loops_per_second"] =
      benchmark::Counter(static_cast<double>(kLoops), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["instructions_per_loop"] = static_cast<double>(per_loop);
  lua_close(lua);
}

void BM_LuaLoop(benchmark::State& state) { run_lua_loop(state, kLuaWhileLoop); }
void BM_LuaForLoop(benchmark::State& state) { run_lua_loop(state, kLuaForLoop); }
void BM_IlBodyLoop(benchmark::State& state) {
  run_il_loop(state, Dispatch::kFast, Monitor::kNone, {.program = 2, .per_loop = kIlBodyPerLoop});
}
void BM_LuaForBodyLoop(benchmark::State& state) { run_lua_loop(state, kLuaForBodyLoop); }
void BM_IlInlineLimitLoop(benchmark::State& state) {
  run_il_loop(state, Dispatch::kFast, Monitor::kNone, {.program = 3});
}
void BM_IlLimitFirstLoop(benchmark::State& state) {
  run_il_loop(state, Dispatch::kFast, Monitor::kNone, {.program = 4});
}
void BM_IlStep2Loop(benchmark::State& state) {
  run_il_loop(state, Dispatch::kFast, Monitor::kNone,
              {.program = 5, .limit = 2 * kLoops, .end = 2 * kLoops});
}
void BM_IlCountDownLoop(benchmark::State& state) {
  run_il_loop(state, Dispatch::kFast, Monitor::kNone, {.program = 6, .start = kLoops, .end = 0});
}
void BM_IlByteLoop(benchmark::State& state) {
  run_il_loop(state, Dispatch::kFast, Monitor::kNone,
              {.program = 7, .limit = kLoops / kBytes, .end = kLoops / kBytes, .per_loop = 11});
}
void BM_LuaTableLoop(benchmark::State& state) { run_lua_loop(state, kLuaTableLoop); }

BENCHMARK(BM_IlLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlLoopTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlLoopMonitorNotLoaded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlLoopMonitorLoaded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaForLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlBodyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaForBodyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlInlineLimitLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlLimitFirstLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlStep2Loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlCountDownLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlByteLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaTableLoop)->Unit(benchmark::kMillisecond);

}  // namespace
