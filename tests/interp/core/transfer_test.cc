// Transfer of control run as assembled IL programs: GOSUB and RETURN with
// the stack and its limit, system numbers, LOAD 0 and program reset with
// its steps, the WHEN vectors, the ESCAPE and CANCEL paths, and the nested
// IL call with a stop request arriving inside it.
#include <string>
#include <vector>

#include "interp/core/opcodes.h"
#include "interp/core/shutdown.h"
#include "interp/core/transfer.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using spinetest::g_segments;
using spinetest::SpineTest;

// The moment a program waits inside an instruction (for a key, say): when
// the pause segment is loaded the loop is told to end after the current
// instruction, by the stop flag alone or by a stop request.
struct Pause {
  int prog = -1;
  int seg = -1;
  bool stop_request = false;
};
Pause g_pause;

bool pausing_loader(int pvol, int lib, int prog, int seg, std::uint8_t* code) {
  if (prog == g_pause.prog && seg == g_pause.seg) {
    if (g_pause.stop_request)
      request_stop();
    else
      set_attention(g_proc.stop);
  }
  return spinetest::memory_loader(pvol, lib, prog, seg, code);
}

// Where a program waits: `GO TO wait` with this code in segment 9.
const std::string kWait = ".segment 9\nwait:   NOP\n";

class TransferTest : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    g_machine.user = g_machine.orig = 0;  // not a detached child
    g_pause = Pause{};
    set_segment_loader(&pausing_loader);
  }

  // Runs program prog of library lib; true when no report was written.
  bool run_clean(int lib, int prog, int pvol = 0) {
    const std::size_t before = log().size();
    run(pvol, lib, prog);
    return log().size() == before;
  }
};

TEST_F(TransferTest, GosubNestsToItsLimitAndOneMoreIsAnOverflow) {
  struct Case {
    int depth;
    const char* error;
    int reached;
    int gsp_after;
  } cases[] = {{31, "", 31, 0}, {32, "", 32, 0}, {33, "GOSUB STACK overflow", 32, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    g_segments.clear();
    ASSERT_TRUE(seg_cache_alloc());
    load(R"(
.program 1
        FIELD 1 #)" + std::to_string(c.depth) +
         R"(
        N2=
        GOS sub
        ESC
sub:    N1
        1
        +
        N1=
        N1
        N2
        IF >= unwind
        GOS sub
unwind: RETURN
)");
    page().n[1] = 0;
    const bool clean = run_clean(5, 1);
    EXPECT_EQ(clean ? "" : last_error(), c.error);
    EXPECT_EQ(page().n[1], c.reached);
    EXPECT_EQ(g_machine.gsp, c.gsp_after);
  }
}

TEST_F(TransferTest, ReturnOnAnEmptyStackIsAnUnderflow) {
  load(".program 1\n        RETURN\n");
  EXPECT_FALSE(run_clean(5, 1));
  EXPECT_EQ(last_error(), "GOSUB STACK underflow");
}

TEST_F(TransferTest, GosubReturnsAcrossProgramsAndSegments) {
  load(R"(
.program 1
        2
        GOSUB           ; program 2 of this library
        1
        N3=
        GOS far         ; local, long form into segment 1
        2
        N4=
        ESC
.segment 1
far:    N2
        N5=             ; program 2 has run before
        RETURN
.program 2
        9
        N2=
        RETURN
)");
  EXPECT_TRUE(run_clean(5, 1));
  EXPECT_EQ(page().n[2], 9);
  EXPECT_EQ(page().n[3], 1);
  EXPECT_EQ(page().n[5], 9);
  EXPECT_EQ(page().n[4], 2);
  EXPECT_EQ(page().prog, 1);
  EXPECT_EQ(page().seg, 0);
  EXPECT_EQ(g_machine.gsp, 0);
}

// Numbers of the system libraries become negative numbers, and negative
// numbers reach library 63 of the program volume or library 0 of volume 0.
TEST_F(TransferTest, SystemNumbersReachTheSystemLibraries) {
  const std::string callee = "        7\n        N1=\n        RETURN\n";
  load(".program 5\n" + callee, 0, 0);      // program 5 of library 0, volume 0
  load(".program 5\n" + callee, 3, 12);     // program 5 of library 12, volume 3
  load(".program 236\n" + callee, 0, 0);    // library 63's fallback: library 0 of volume 0
  load(".program 156\n" + callee, 0, 0);
  struct Case {
    const char* name;
    int pvol, lib;
    const char* call;
    const char* error;
  } cases[] = {
      {"GOSUB 5 in library 0", 3, 0, "        5\n        GOSUB\n", ""},
      {"GOSUB 5 in library 12", 3, 12, "        5\n        GOSUB\n", ""},
      {"GOSUB -20 reaches library 63", 0, 12, "        FIELD 1 #-20\n        GOSUB\n", ""},
      {"GOSUB -100 reaches library 0 of volume 0", 3, 12, "        FIELD 1 #-100\n        GOSUB\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(seg_cache_alloc());
    load(".program 1\n" + std::string(c.call) + "        ESC\n", c.pvol, c.lib);
    page().n[1] = 0;
    const bool clean = run_clean(c.lib, 1, c.pvol);
    EXPECT_EQ(clean ? "" : last_error(), c.error);
    if (clean) {
      EXPECT_EQ(page().n[1], 7);
      // Back in the caller after the RETURN.
      EXPECT_EQ(page().lib, c.lib);
      EXPECT_EQ(page().pvol, c.pvol);
      EXPECT_EQ(page().prog, 1);
    }
  }
}

// LOAD 0 runs program reset, whose steps run in their order among the core's
// own; registers stay, stacks, vectors and modes go.
std::vector<std::string> g_steps;
void step_devices() {
  g_steps.push_back(g_machine.when[0].volume != -1 ? "devices(armed)" : "devices(disarmed)");
}
void step_modes() { g_steps.push_back("modes"); }
void step_locks() {
  g_steps.push_back(std::string("locks(") + (g_machine.when[0].volume == -1 ? "disarmed" : "armed") +
                    (g_machine.gsp > 0 ? ",stacked)" : ",empty)"));
}
void step_data() { g_steps.push_back(g_machine.gsp == 0 && g_machine.sp == 0 ? "data(empty)" : "data(stacked)"); }
void step_areas() { g_steps.push_back("areas"); }
void step_terminal() { g_steps.push_back("terminal"); }

TEST_F(TransferTest, LoadZeroResetsTheMachineAndStartsProgramZero) {
  const std::pair<ResetStep, ResetHook> hooks[] = {
      {ResetStep::kTerminal, &step_terminal}, {ResetStep::kAreas, &step_areas},
      {ResetStep::kData, &step_data},         {ResetStep::kLocks, &step_locks},
      {ResetStep::kModes, &step_modes},       {ResetStep::kDevices, &step_devices}};
  for (const auto& [step, hook] : hooks) ASSERT_TRUE(program_reset_hook(step, hook));
  load(R"(
.program 1
        WHENGO ESCAPE h
        WHENGO CANCEL h
        WHENGO ERROR h
        3
        4
        GOS sub
h:      NOP
sub:    0
        LOAD
.program 0
        GO TO wait
)" + kWait, 0, 12);
  g_pause = {0, 9, false};
  struct Case {
    const char* name;
    int user, orig;
  } cases[] = {{"own terminal", 1, 1}, {"detached child", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(seg_cache_alloc());
    g_steps.clear();
    g_machine.user = static_cast<std::uint16_t>(c.user);
    g_machine.orig = static_cast<std::uint16_t>(c.orig);
    g_settings.has_program_name = false;
    page().privg = 3;
    g_proc.option_word_start = 1;
    g_proc.option_word = 7;
    page().n[7] = 77;
    EXPECT_TRUE(run_clean(12, 1));
    std::vector<std::string> expected = {"devices(armed)", "modes", "locks(disarmed,stacked)",
                                         "data(empty)", "areas"};
    if (c.user == c.orig) expected.push_back("terminal");  // never in a detached child
    EXPECT_EQ(g_steps, expected);
    EXPECT_EQ(page().privg, 0);
    EXPECT_EQ(g_proc.option_word, 1u);
    EXPECT_EQ(page().esc, 0);
    EXPECT_EQ(page().can, 0);
    for (const WhenVector& v : g_machine.when) EXPECT_EQ(v.volume, -1);
    EXPECT_EQ(stack_depth(), 0);
    EXPECT_EQ(g_machine.gsp, 0);
    EXPECT_EQ(page().n[7], 77);
    if (c.user == c.orig) {
      // Program 0 of the same library ran up to the pause.
      EXPECT_EQ(page().prog, 0);
      EXPECT_EQ(page().lib, 12);
      EXPECT_EQ(page().seg, 9);
    }
  }
  for (const auto& [step, hook] : hooks) EXPECT_TRUE(program_reset_unhook(step, hook));
}

void hook_a() { g_steps.push_back("a"); }
void hook_b() { g_steps.push_back("b"); }
void hook_c() { g_steps.push_back("c"); }
void hook_d() { g_steps.push_back("d"); }
void hook_e() { g_steps.push_back("e"); }

TEST_F(TransferTest, ResetHooksRunInTheOrderAddedEachOnce) {
  EXPECT_TRUE(program_reset_hook(ResetStep::kLocks, &hook_a));
  EXPECT_TRUE(program_reset_hook(ResetStep::kLocks, &hook_b));
  EXPECT_TRUE(program_reset_hook(ResetStep::kLocks, &hook_a));  // kept once
  EXPECT_TRUE(program_reset_hook(ResetStep::kLocks, &hook_c));
  EXPECT_TRUE(program_reset_hook(ResetStep::kLocks, &hook_d));
  EXPECT_FALSE(program_reset_hook(ResetStep::kLocks, &hook_e));  // the step is full
  EXPECT_FALSE(program_reset_hook(ResetStep::kLocks, nullptr));
  g_steps.clear();
  program_reset();
  EXPECT_EQ(g_steps, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(program_reset_unhook(ResetStep::kLocks, &hook_b));
  EXPECT_FALSE(program_reset_unhook(ResetStep::kLocks, &hook_b));
  EXPECT_TRUE(program_reset_hook(ResetStep::kLocks, &hook_e));
  g_steps.clear();
  program_reset();
  EXPECT_EQ(g_steps, (std::vector<std::string>{"a", "c", "d", "e"}));
  for (ResetHook h : {&hook_a, &hook_c, &hook_d, &hook_e})
    EXPECT_TRUE(program_reset_unhook(ResetStep::kLocks, h));
}

// A WHEN vector armed inside a subroutine is given up by the RETURN from it
// (with its mode byte back to 0); one armed before the GOSUB survives. The
// survivors then fire through the ESCAPE and CANCEL paths entered from
// outside the loop, as the keyboard reader does.
TEST_F(TransferTest, WhenVectorsLiveUntilTheReturnFromTheirLevel) {
  struct Case {
    const char* kind;
    bool inside;
  } cases[] = {{"ESCAPE", true}, {"ESCAPE", false}, {"CANCEL", true},
               {"CANCEL", false}, {"ERROR", true},  {"ERROR", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.inside ? " inside" : " before"));
    const std::string when = "        WHENGO " + std::string(c.kind) + " h\n";
    g_segments.clear();
    ASSERT_TRUE(seg_cache_alloc());
    load(".program 1\n" + (c.inside ? std::string() : when) +
         "        GOS sub\n        GO TO wait\nsub:    " + (c.inside ? when : "") +
         "        RETURN\n.segment 2\nh:      1\n        N1=\n        ESC\n" + kWait);
    g_pause = {1, 9, false};
    page().n[1] = 0;
    page().esc = page().can = 0;
    for (WhenVector& v : g_machine.when) v.volume = -1;
    ASSERT_TRUE(run_clean(5, 1));
    const int k = c.kind[1] == 'S' ? 0 : c.kind[1] == 'A' ? 1 : 2;
    const WhenVector& v = g_machine.when[k];
    const int mode = k == 0 ? page().esc : k == 1 ? page().can : 0;
    if (c.inside) {
      EXPECT_EQ(v.volume, -1);
      EXPECT_EQ(mode, 0);
      continue;
    }
    EXPECT_EQ(v.volume, 0);
    EXPECT_EQ(v.level, 0);
    EXPECT_EQ(v.segment, 2);
    EXPECT_EQ(mode, k == 2 ? 0 : 4);
    if (k == 2) continue;
    // Fire it from outside: the program is waiting in segment 9.
    ASSERT_TRUE(guarded([k] { k == 0 ? trof_escape() : trof_cancel(); }));
    EXPECT_EQ(page().seg, 2);
    EXPECT_EQ(v.volume, -1);
    EXPECT_EQ(k == 0 ? page().esc : page().can, 0);
    il_run_restartable();
    EXPECT_EQ(page().n[1], 1);
  }
}

TEST_F(TransferTest, EscapeCutsTheGosubStackBackToTheVectorsLevel) {
  load(R"(
.program 1
        GOS s1
        2
        N2=
        GO TO wait
s1:     WHENGO ESCAPE h   ; armed at level 1
        GOS s2
        TRAP
s2:     GOS s3
        TRAP
s3:     ESC               ; three entries deep
        TRAP
h:      1
        N1=
        RETURN            ; back to the caller of s1
)" + kWait);
  g_pause = {1, 9, false};
  ASSERT_TRUE(run_clean(5, 1));
  EXPECT_EQ(page().n[1], 1);
  EXPECT_EQ(page().n[2], 2);
  EXPECT_EQ(g_machine.gsp, 0);
  EXPECT_EQ(page().esc, 0);
  EXPECT_EQ(g_machine.when[0].volume, -1);
}

TEST_F(TransferTest, CancelByTheValueOfCan) {
  load(R"(
.program 1
        N1
        1
        +
        N1=             ; counts the starts of segment 0
        N1
        2
        IF >= second
        GOS sub
        TRAP
second: GO TO wait
sub:    CANCEL
        3
        N3=
        GO TO wait
)" + kWait);
  g_pause = {1, 9, false};
  struct Case {
    int can;
    int starts;  // times segment 0 began
    int n3;      // 3 when CANCEL went on with the next instruction
    int gsp;
    int can_after;
    const char* error;
  } cases[] = {
      {1, 1, 3, 1, 1, ""},  // STATUS := 1, next instruction
      {0, 2, 0, 1, 0, ""},  // restart at segment 0, GOSUB stack kept
      {7, 2, 0, 1, 0, ""},  // CAN := 0, then as 0
      {4, 1, 0, 1, 0, "No WHEN (ESC,CAN,ERR) vector"},  // no vector armed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.can);
    ASSERT_TRUE(seg_cache_alloc());
    page().n[1] = page().n[3] = 0;
    page().status = 0;
    page().can = static_cast<std::uint8_t>(c.can);
    g_machine.gsp = 0;
    const bool clean = run_clean(5, 1);
    EXPECT_EQ(clean ? "" : last_error(), c.error);
    EXPECT_EQ(page().n[1], c.starts);
    EXPECT_EQ(page().n[3], c.n3);
    EXPECT_EQ(g_machine.gsp, c.gsp);
    EXPECT_EQ(page().can, c.can_after);
    if (clean) {
      EXPECT_EQ(page().status, 1);
    }
  }
}

TEST_F(TransferTest, EscapeWithoutAVectorRestartsAtProgramZero) {
  load(R"(
.program 1
        GOS sub
sub:    5
        ESC
.program 0
        GO TO wait
)" + kWait, 0, 12);
  // Program 0 of library 63 after an error: found in library 0 of volume 0.
  load(".program 0\n        GO TO wait\n" + kWait, 0, 0);
  g_pause = {0, 9, false};
  g_settings.has_program_name = false;
  struct Case {
    int esc;
    const char* error;
  } cases[] = {{0, ""}, {9, ""}, {4, "No WHEN (ESC,CAN,ERR) vector"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.esc);
    ASSERT_TRUE(seg_cache_alloc());
    page().esc = static_cast<std::uint8_t>(c.esc);
    const bool clean = run_clean(12, 1);
    EXPECT_EQ(clean ? "" : last_error(), c.error);
    // Program reset ran, then program 0 of the library up to its pause; after
    // an error that of library 63 (found in library 0 of volume 0).
    EXPECT_EQ(page().prog, 0);
    EXPECT_EQ(page().lib, clean ? 12 : 63);
    EXPECT_EQ(page().seg, 9);
    EXPECT_EQ(g_machine.gsp, 0);
    EXPECT_EQ(stack_depth(), 0);
    EXPECT_EQ(page().esc, 0);
  }
}

TEST_F(TransferTest, WhenLoadArmsAProgramAndBadKindsAreRefused) {
  load(R"(
.program 1
        FIELD 1 #-3
        WHENLD CANCEL    ; system program 253 of library 0
        7
        WHENLD ESCAPE    ; program 7 of this library
        GO TO wait
)" + kWait + R"(
.program 7
        2
        N2=
        ESC
)");
  load(".program 253\n        1\n        N1=\n        ESC\n", 0, 0);
  g_pause = {1, 9, false};
  ASSERT_TRUE(run_clean(5, 1));
  const WhenVector& cancel = g_machine.when[1];
  EXPECT_EQ(cancel.library, 0);
  EXPECT_EQ(cancel.program, 253);
  EXPECT_EQ(cancel.segment, 0);
  EXPECT_EQ(cancel.offset, 0);
  EXPECT_EQ(page().can, 4);
  EXPECT_EQ(g_machine.when[0].library, 5);
  EXPECT_EQ(g_machine.when[0].program, 7);
  EXPECT_EQ(page().esc, 4);
  // CANCEL runs program 253, whose ESC takes the ESCAPE vector to program 7.
  ASSERT_TRUE(guarded([] { trof_cancel(); }));
  il_run_restartable();
  EXPECT_EQ(page().n[1], 1);
  EXPECT_EQ(page().n[2], 2);
  EXPECT_EQ(page().prog, 7);

  for (const char* bad : {"        .byte 0xDA, 4, 3\n", "        .byte 0xDA, 0, 3\n",
                          "        1\n        .byte 0xDB, 9\n"}) {
    SCOPED_TRACE(bad);
    g_segments.clear();
    ASSERT_TRUE(seg_cache_alloc());
    load(std::string(".program 1\n") + bad + "        ESC\n");
    EXPECT_FALSE(run_clean(5, 1));
    EXPECT_EQ(last_error(), "Invalid byte in IL for WHEN command");
  }
}

// The nested IL call: native code runs an IL program as a subroutine; only
// the RETURN that pops the call's own entry gives control back.
TEST_F(TransferTest, NestedCallReturnsToItsNativeCaller) {
  load(R"(
.program 9
        NOP
        7
        N2=
        ESC
.program 2
        GOS inner        ; an ordinary RETURN inside does not end the call
        5
        N1=
        RETURN
inner:  4
        N3=
        RETURN
)");
  ASSERT_TRUE(guarded([] { seg_load(0, 5, 9, 0); }));
  sync_pc(code_start() + 1);  // as inside the instruction before byte 1
  int result = -1;
  ASSERT_TRUE(guarded([&] { result = il_nested_call(2); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(page().n[1], 5);
  EXPECT_EQ(page().n[3], 4);
  EXPECT_EQ(page().prog, 9);
  EXPECT_EQ(il_pc_offset(), 1);
  EXPECT_EQ(g_machine.gsp, 0);
  EXPECT_EQ(g_proc.stop != 0, false);
  il_run_restartable();  // the caller's loop goes on
  EXPECT_EQ(page().n[2], 7);
}

// A stop request that arrives while the nested call runs ends the nested
// loop and stays pending, so the caller's loop ends after its instruction
// instead of running on.
TEST_F(TransferTest, StopRequestDuringANestedCallStillStops) {
  load(R"(
.program 9
loop9:  NOP
        GO TO loop9
.program 2
        .NEXT
loop2:  NOP              ; the request arrives on entering this segment
        GO TO loop2
)");
  g_pause = {2, 1, true};
  ASSERT_TRUE(guarded([] { seg_load(0, 5, 9, 0); }));
  int result = -1;
  ASSERT_TRUE(guarded([&] { result = il_nested_call(2); }));
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(g_proc.stop != 0);  // else the caller's endless loop would run on
  EXPECT_TRUE(g_proc.shutdown_pending != 0);
  const int offset = il_pc_offset();
  const int prog = page().prog;
  EXPECT_EQ(il_run(), 1);
  EXPECT_EQ(il_pc_offset(), offset);  // not one more instruction
  EXPECT_EQ(page().prog, prog);
  EXPECT_TRUE(g_proc.stop != 0);
}

}  // namespace
