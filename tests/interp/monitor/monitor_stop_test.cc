// The IL monitor's stop test on machine states built in the process: run
// modes and the shared count, the goto target, the instruction break,
// traps and every kind of watch; and programs run by the loop with the
// monitor loaded, the commands typed on a pipe.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/term/term_state.h"
#include "tests/interp/monitor/monitor_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using namespace interp::monitor;
using monitortest::MonitorTest;
using monitortest::wire;

// N1 N2 + N3= is one fused entry of the fast loop; offsets 0-3, ESC 4.
constexpr const char* kAdd = ".program 1\n N1\n N2\n +\n N3=\n ESC\n";

class StopTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    load(kAdd);
    ASSERT_TRUE(guarded([] { seg_load(0, 5, 1, 0); }));
  }

  // The program counter at offset.
  static void at(int offset) { g_loop.pc = g_loop.current->code + offset; }

  static void watch(int kind, int which, char relation, std::int64_t value, int offset = 0) {
    watch_entry& e = g_ilmon.watch_table[0];
    e = {};
    e.state = kWatchArmed;
    e.kind = kind;
    e.which = which;
    e.offset = offset;
    e.relation = relation;
    e.location = ilmon_watch_location(kind, which, offset);
    std::memcpy(e.value, &value, sizeof value);
  }

  // The number of a system variable in the monitor's list.
  static int variable_number(std::string_view name) {
    for (int i = 0; i < sysvar_name_count(); ++i)
      if (sysvar_names()[i].name == name) return i + 1;
    return 0;
  }

  static void watch_text(int kind, int which, char relation, const char* text, int offset = 0) {
    watch(kind, which, relation, 0, offset);
    watch_entry& e = g_ilmon.watch_table[0];
    if (kind == kWatchBuffer) e.buffer_type = kBufferString;
    std::strncpy(reinterpret_cast<char*>(e.value), text, kWatchStringMax);
  }
};

struct StopCase {
  const char* what;
  std::function<void()> arrange;
  std::vector<int> answers;  // of successive stop tests
  int reason = kStopBreak;   // of the last stop
};

TEST_F(StopTest, StopTestOnBuiltStates) {
  using S = StopTest;
  const std::vector<StopCase> cases = {
      {"stop mode", [] { g_ilmon.run_mode = ILMON_STOP; }, {1}},
      {"micro-step without a count", [] { g_ilmon.run_mode = ILMON_MICROSTEP; }, {1}},
      {"micro-step counts instructions", [] {
         g_ilmon.run_mode = ILMON_MICROSTEP;
         g_ilmon.count = 3;
       }, {0, 0, 1}},
      {"statement step counts only at a statement boundary", [] {
         g_ilmon.run_mode = ILMON_STEP;
         g_ilmon.count = 1;
         stack_push(4);
       }, {0, 0}},
      {"statement step at boundaries", [] {
         g_ilmon.run_mode = ILMON_STEP;
         g_ilmon.count = 2;
       }, {0, 1}},
      {"the goto target, the n-th arrival", [] {
         set_goto_target({0, 5, 1, 0, 2});
         g_ilmon.count = 2;
         S::at(2);
       }, {0, 1}},
      {"goto_pvol -1 never matches", [] {
         set_goto_target({-1, 5, 1, 0, 0});
       }, {0, 0}},
      {"one count for a micro-step and the target", [] {
         g_ilmon.run_mode = ILMON_MICROSTEP;
         g_ilmon.count = 2;
         set_goto_target({0, 5, 1, 0, 0});
       }, {1}},
      {"instruction break on the opcode at the counter", [] {
         g_ilmon.ibreak_on = 1;
         g_ilmon.ibreak_opcode = 0x92;
         g_ilmon.count = 7;
         S::at(2);
       }, {1}},
      {"instruction break on another opcode", [] {
         g_ilmon.ibreak_on = 1;
         g_ilmon.ibreak_opcode = 0x92;
       }, {0}},
      {"trap at the location", [] { g_ilmon.trap_table[3] = {1, 0, 5, 1, 0, 1}; S::at(1); }, {1}, kStopTrap},
      {"trap disabled", [] { g_ilmon.trap_table[0] = {0, 0, 5, 1, 0, 1}; S::at(1); }, {0}},
      {"trap at another byte", [] { g_ilmon.trap_table[0] = {1, 0, 5, 1, 0, 2}; S::at(1); }, {0}},
      {"numeric watch fires once", [] {
         S::watch(kWatchNumeric, 1, '=', 5);
         page().n[1] = 5;
       }, {1, 0}, kStopWatch},
      {"numeric watch '#' while equal", [] {
         S::watch(kWatchNumeric, 1, '#', 5);
         page().n[1] = 5;
       }, {0}},
      {"a relation other than '=' fires on a difference", [] {
         S::watch(kWatchNumeric, 1, '>', 5);
         page().n[1] = 6;
       }, {1}, kStopWatch},
      {"64 is REC", [] {
         S::watch(kWatchNumeric, 64, '=', 7);
         page().rec = 7;
       }, {1}, kStopWatch},
      {"65 is REM", [] {
         S::watch(kWatchNumeric, 65, '=', -9);
         page().rem = -9;
       }, {1}, kStopWatch},
      {"N30 at its own storage", [] {
         S::watch(kWatchNumeric, 30, '=', 3);
         nreg_set(30, 3);
       }, {1}, kStopWatch},
      {"alpha watch on the value's length", [] {
         S::watch_text(kWatchAlpha, 3, '=', "AB");
         (void)str_to_hibit("ABC", page().a, 40);
       }, {1}, kStopWatch},
      {"alpha watch on another text", [] {
         S::watch_text(kWatchAlpha, 3, '=', "AB");
         (void)str_to_hibit("AX", page().a, 40);
       }, {0}},
      {"alpha watch on a shorter text", [] {
         S::watch_text(kWatchAlpha, 3, '=', "AB");
         (void)str_to_hibit("A", page().a, 40);
       }, {0}},
      {"flag", [] {
         S::watch(kWatchFlag, 3, '=', 2);
         page().flag[3] = 2;
       }, {1}, kStopWatch},
      {"system variable", [] {
         S::watch(kWatchSysvar, S::variable_number("STATUS"), '=', 200);
         page().status = 200;
       }, {1}, kStopWatch},
      {"number field of a buffer", [] {
         S::watch(kWatchBuffer, 1, '=', 0x0201, 10);
         g_ilmon.watch_table[0].buffer_type = kBufferNumber;
         g_ilmon.watch_table[0].length = 2;
         page().buf_r[10] = 1;
         page().buf_r[11] = 2;
       }, {1}, kStopWatch},
      {"string field of a buffer", [] {
         S::watch_text(kWatchBuffer, 2, '=', "HI", 4);
         (void)str_to_hibit("HIYA", page().buf_z + 4, 8);
       }, {1}, kStopWatch},
      {"a watch that is off", [] {
         S::watch(kWatchNumeric, 1, '#', 5);
         g_ilmon.watch_table[0].state = kWatchOff;
       }, {0}},
      {"a G register without the user table", [] { S::watch(kWatchGreg, 1, '#', 0); }, {0}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    reset_monitor();
    stack_clear();
    at(0);
    c.arrange();
    std::vector<int> got;
    int reason = kStopBreak;  // of the last stop
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      g_ilmon.stop_reason = kStopBreak;
      got.push_back(ilmon_should_stop());
      if (got.back() == 1) reason = g_ilmon.stop_reason;
    }
    EXPECT_EQ(got, c.answers);
    EXPECT_EQ(reason, c.reason);
  }
  // A stop by the instruction break leaves no count behind.
  reset_monitor();
  g_ilmon.ibreak_on = 1;
  g_ilmon.ibreak_opcode = 0x92;
  g_ilmon.count = 7;
  at(2);
  EXPECT_EQ(ilmon_should_stop(), 1);
  EXPECT_EQ(g_ilmon.count, 0);
}

// A G-register watch compares the register's low-order byte.
TEST_F(StopTest, GRegisterWatchComparesTheLowByte) {
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(greg_attach(), 0);
  g_machine.user = 3;
  ASSERT_TRUE(guarded([] {
    greg_store(3, 0);  // G0: this user owns G1-G9
    greg_store(300, 1);
  }));
  watch(kWatchGreg, 1, '=', 44);
  EXPECT_EQ(ilmon_should_stop(), 1);
  watch(kWatchGreg, 1, '=', 300);
  EXPECT_EQ(ilmon_should_stop(), 0);
  g_lock_release();
  greg_detach();
}

// ---- programs run with the monitor loaded ----

class RunTest : public MonitorTest {
 protected:
  // The BYTE field of the last status line: after its label, the attribute
  // 0 cell, then two digits.
  static std::string last_byte_field(const std::string& out) {
    const std::size_t at = out.rfind(wire("BYTE:"));
    if (at == std::string::npos || at + 10 > out.size()) return "";
    std::string digits = out.substr(at + 8, 2);
    for (char& ch : digits) ch = static_cast<char>(ch & 0x7F);
    return digits;
  }
};

TEST_F(RunTest, TrapAtTheStopLocationDoesNotFireAgain) {
  load(".program 1\n 1\n N1=\n 2\n N2=\n 3\n N3=\n ESC\n");
  g_ilmon.trap_table[0] = {1, 0, 5, 1, 0, 2};
  g_ilmon_loaded = 1;
  // ESCAPE resumes; were the trap to fire again, U would be read.
  const std::string out = on_terminal("\x1bU\r", [&] { run(0, 5, 1); });
  EXPECT_EQ(stops_in(out), 1);
  EXPECT_NE(out.find(wire("trap")), std::string::npos);
  EXPECT_EQ(page().n[3], 3) << "the program ran to its end";
  EXPECT_EQ(g_ilmon_loaded, 1);
}

// With the monitor loaded the fast loop runs every instruction alone: a
// fused sequence stops before its second instruction.
TEST_F(RunTest, FusedSequenceStopsAtItsSecondInstruction) {
  for (Dispatch how : {Dispatch::kFast, Dispatch::kTable}) {
    SCOPED_TRACE(how == Dispatch::kFast ? "fast" : "table");
    reset_monitor();
    g_loop.dispatch = how;
    load(kAdd);
    page().n[1] = 2;
    page().n[2] = 3;
    page().n[3] = 0;
    g_ilmon.trap_table[0] = {1, 0, 5, 1, 0, 1};
    g_ilmon_loaded = 1;
    const std::string out = on_terminal("U\r", [&] { run(0, 5, 1); });
    EXPECT_EQ(stops_in(out), 1);
    EXPECT_NE(stopped_screen(out)->row_text(0).find("BYTE: 01"), std::string::npos) << stopped_screen(out)->dump_text();
    EXPECT_EQ(page().n[3], 5);
    EXPECT_EQ(g_ilmon_loaded, 0) << "U unloads";
  }
  g_loop.dispatch = Dispatch::kFast;
}

TEST_F(RunTest, WatchFiresOnceAndIsOffAfterTheStop) {
  load(".program 1\n 5\n N1=\n 6\n N2=\n 5\n N1=\n 7\n N2=\n ESC\n");
  g_ilmon.watch_table[2] = {kWatchArmed, kWatchNumeric, 1, 0, 0, 0, '=', ilmon_watch_location(kWatchNumeric, 1, 0), {5}};
  g_ilmon_loaded = 1;
  const std::string out = on_terminal("\x1bU\r", [&] { run(0, 5, 1); });
  EXPECT_EQ(stops_in(out), 1);
  EXPECT_NE(stopped_screen(out)->row_text(0).find("watch"), std::string::npos);
  EXPECT_EQ(g_ilmon.watch_table[2].state, kWatchOff);
  EXPECT_EQ(page().n[2], 7);
}

// Resume commands as one table: where the program stops next. Statements
// of one and two instructions: 1 N1= at 0-1; 2 3 N2= N3= at 2-5; 4 N3= at
// 6-7; ESC at 8. The first stop is a trap at 0.
TEST_F(RunTest, ResumeCommands) {
  struct Case {
    const char* keys;
    int next_stop;  // offset of the second stop, -1 none
  } cases[] = {
      {"o\r", 1}, {"o1\r", 1}, {"o3\r", 3}, {"O\r", 2}, {"O2\r", 6},
      {"\x1b", -1}, {"\x18", -1}, {"U\r", -1}, {"u\r", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    reset_monitor();
    load(".program 1\n 1\n N1=\n 2\n 3\n N2=\n N3=\n 4\n N3=\n ESC\n");
    g_ilmon.trap_table[0] = {1, 0, 5, 1, 0, 0};
    g_ilmon_loaded = 1;
    const std::string out = on_terminal(std::string(c.keys) + "U\r", [&] { run(0, 5, 1); });
    EXPECT_EQ(stops_in(out), c.next_stop < 0 ? 1 : 2);
    if (c.next_stop >= 0) {
      char expect[16];
      std::snprintf(expect, sizeof expect, "%02X", c.next_stop);
      EXPECT_EQ(last_byte_field(out), expect);
    }
    EXPECT_EQ(page().n[3], 4) << "the program ran to its end";
  }
}

}  // namespace
