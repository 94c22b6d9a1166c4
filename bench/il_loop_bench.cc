// The fetch-and-dispatch loop beside Lua 5.4's interpreter on the same tight
// loop: a counter loaded, incremented, stored and compared with a limit, and
// a branch back while it is below. The IL program is assembled with the
// IL assembler and run by the interpreter's own loop from its segment
// cache; Lua runs the same loop as compiled from source. Items are the
// virtual-machine instructions each one executes (Lua's counted once with a
// count hook), so items_per_second compares the cost per operation; the
// loops_per_second counter compares whole iterations. The table loop, the
// form the fast loop replaced, runs the same program beside them.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdint>
#include <cstdlib>

#include "bench/bench_tree.h"

namespace {

using namespace interp::core;

constexpr std::int64_t kLoops = 1'000'000;

// N0 counts up to the limit in N1: seven instructions a loop, then ESC.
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

constexpr const char* kLuaLoop = R"(
local n = ...
local i = 0
while i < n do i = i + 1 end
return i
)";

void run_il_loop(benchmark::State& state, Dispatch how) {
  if (!bench::start_machine(kIlLoop, "il_loop_bench")) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  g_loop.dispatch = how;
  for (auto _ : state) {
    page().n[0] = 0;
    page().n[1] = kLoops;
    seg_load(0, 5, 1, 0);  // a cache hit after the first run
    il_run_restartable();
    benchmark::DoNotOptimize(page().n[0]);
  }
  g_loop.dispatch = Dispatch::kFast;
  if (page().n[0] != kLoops) state.SkipWithError("the IL loop did not count to its limit");
  state.SetItemsProcessed(state.iterations() * (kIlPerLoop * kLoops + 1));
  state.counters["loops_per_second"] =
      benchmark::Counter(static_cast<double>(kLoops), benchmark::Counter::kIsIterationInvariantRate);
  seg_cache_free();
  machine_free();
}

void BM_IlLoop(benchmark::State& state) { run_il_loop(state, Dispatch::kFast); }
// The table loop the fast one replaced, for the ratio between them.
void BM_IlLoopTable(benchmark::State& state) { run_il_loop(state, Dispatch::kTable); }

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

void BM_LuaLoop(benchmark::State& state) {
  lua_State* lua = luaL_newstate();
  if (lua == nullptr || luaL_loadstring(lua, kLuaLoop) != LUA_OK) {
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

BENCHMARK(BM_IlLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlLoopTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);

}  // namespace
