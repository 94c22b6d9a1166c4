// The fast fetch loop's own promises, beyond giving the table loop's
// results (dispatch_diff_test.cc): the sequences it fuses, a stop request
// taken between instructions of a loop that runs wholly inline, and the
// attention word's other work (reaping children) done between instructions.
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interp/core/children.h"
#include "interp/core/il_predecode.h"
#include "interp/core/inter.h"
#include "tests/support/poll.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using spinetest::SpineTest;

// Where a compiled expression's stack code is fused into one entry, and
// where it must not be: a long-form branch, a literal as the first push,
// a sequence that would run past the segment's end.
TEST(Predecode, FusesCommonSequencesOnlyWhereTheyAreWhole) {
  struct Case {
    const char* name;
    int at;  // offset of the sequence in a segment of no-operations
    std::vector<std::uint8_t> code;  // the rest no-operations
    std::uint16_t op;
    int len;
  } cases[] = {
      {"N = N + 1", 0, {0x40, 0x01, 0x92, 0x60}, kFuseAddStoreNL, 4},
      {"N1 = N - N2", 10, {0x40, 0x42, 0x93, 0x61}, kFuseSubStoreNN, 4},
      {"IF N < N1, short", 20, {0x40, 0x41, 0x9E, 0x40}, kFuseIfLtNN, 4},
      {"IF N < N1, long form", 20, {0x40, 0x41, 0x9E, 23}, 0x40, 1},
      {"N5 = 7", 30, {0x07, 0x65, 0xCB, 0xCB}, kFuseStoreL, 2},
      {"7 + N: a literal first", 30, {0x07, 0x40, 0x92, 0x61}, 0x07, 1},
      {"the store beyond the end", 253, {0x40, 0x41, 0x92, 0x60}, kFuseAddNN, 3},
      {"the IF operand beyond the end", 253, {0x40, 0x41, 0x98, 0x00}, 0x40, 1},
      {"N = N + 1, IF N < N1", 40, {0x40, 0x01, 0x92, 0x60, 0x40, 0x41, 0x9E, 40}, kFuseStepIfLtN, 8},
      {"N2 = N3 - 3, IF N2 # 0", 40, {0x43, 0x03, 0x93, 0x62, 0x42, 0x00, 0x99, 60},
       kFuseStepIfNeL, 8},
      {"a step tested on another register", 40, {0x40, 0x01, 0x92, 0x60, 0x41, 0x41, 0x9E, 40},
       kFuseAddStoreNL, 4},
      {"a step of a register", 40, {0x40, 0x41, 0x92, 0x60, 0x40, 0x41, 0x9E, 40},
       kFuseStepAddIfLt, 8},
      {"a limit of an inline number", 40,
       {0x40, 0x01, 0x92, 0x60, 0x40, 0x96, 0x04, 0x16, 0x00, 0x0F, 0x42, 0x40, 0x9E, 40},
       kFuseStepAddIfLt, 14},
      {"a step of an inline number, counting down", 40,
       {0x40, 0x96, 0x06, 0x16, 0x03, 0xE8, 0x93, 0x60, 0x40, 0x00, 0x9A, 40}, kFuseStepSubIfGt, 12},
      {"the limit first: IF N1 > N is IF N < N1", 40, {0x40, 0x01, 0x92, 0x60, 0x41, 0x40, 0x9A, 40},
       kFuseStepAddIfLt, 8},
      {"the limit first, counting down: IF 0 < N", 40, {0x40, 0x01, 0x93, 0x60, 0x00, 0x40, 0x9E, 40},
       kFuseStepSubIfGt, 8},
      {"the step first: N = 2 + N", 40, {0x02, 0x40, 0x92, 0x60, 0x40, 0x41, 0x9B, 40},
       kFuseStepAddIfLe, 8},
      {"N = N2 + N counts N", 40, {0x42, 0x40, 0x92, 0x60, 0x40, 0x41, 0x9F, 40}, kFuseStepAddIfGe, 8},
      {"N = 2 - N is no step", 40, {0x02, 0x40, 0x93, 0x60, 0x40, 0x41, 0x9E, 40}, 0x02, 1},
      {"an inline limit beyond the end", 245,
       {0x40, 0x01, 0x92, 0x60, 0x40, 0x96, 0x04, 0x16, 0x00, 0x0F, 0x42, 0x40, 0x9E, 40},
       kFuseAddStoreNL, 4},
      {"an inline limit with an index", 40,
       {0x40, 0x01, 0x92, 0x60, 0x40, 0x96, 0x07, 0x96, 0x05, 0x9E, 40}, kFuseAddStoreNL, 4},
      {"an inline limit of a bad width", 40,
       {0x40, 0x01, 0x92, 0x60, 0x40, 0x96, 0x08, 0x16, 0x05, 0x9E, 40}, kFuseAddStoreNL, 4},
      {"N2 = N2 + FIELD 1 R", 60, {0x42, 0x96, 0x07, 0x02, 0x92, 0x62}, kFuseAddStoreNF, 6},
      {"N2 = N3 - FIELD 4 V", 60, {0x43, 0x96, 0x04, 124, 0x93, 0x62}, kFuseSubStoreNF, 6},
      {"a field with an index", 60, {0x42, 0x96, 0x07, 0x82, 0x92, 0x62}, 0x42, 1},
      {"a field of an alpha register", 60, {0x42, 0x96, 0x07, 28, 0x92, 0x62}, 0x42, 1},
      {"a field's sum beyond the end", 251, {0x42, 0x96, 0x07, 0x02, 0x92, 0x62}, 0x42, 1},
      {"a step's IF in the long form", 40, {0x40, 0x01, 0x92, 0x60, 0x40, 0x41, 0x9E, 47},
       kFuseAddStoreNL, 4},
      {"a step's IF operand beyond the end", 249, {0x40, 0x01, 0x92, 0x60, 0x40, 0x41, 0x9E, 0},
       kFuseAddStoreNL, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kPreEntries> code;
    code.fill(0xCB);
    for (std::size_t i = 0; i < c.code.size() && c.at + i < kPreEntries; ++i)
      code[c.at + i] = c.code[i];
    for (int i = kSegmentBytes; i < kPreEntries; ++i) code[i] = 0xFE;
    std::array<PreOp, kPreEntries> pre;
    predecode(code.data(), pre.data(), kPreEntries, kSegmentBytes);
    EXPECT_EQ(pre[c.at].op, c.op);
    EXPECT_EQ(pre[c.at].len, c.len);
  }
}

// A counting step that branches back over a body of plain register stores
// (sums, field sums, copies) becomes the loop's one entry; any other body,
// or a branch that does not land on the body's start, leaves it a step.
TEST(Predecode, MarksALoopWhoseBodyIsPlainStores) {
  // N3 := N3 + 1, IF N3 < 250, back to offset 60.
  const std::vector<std::uint8_t> step = {0x43, 0x01, 0x92, 0x63, 0x43, 0x96, 0x06, 0x16, 0x00, 0xFA, 0x9E, 60};
  const std::vector<std::uint8_t> literal_step = {0x43, 0x01, 0x92, 0x63, 0x43, 0x20, 0x9E, 60};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> body;  // at offset 60, the step after it
    std::vector<std::uint8_t> step;
    std::uint16_t op;                // of the step's entry
  } cases[] = {
      {"N2 = N2 + FIELD 1 R", {0x42, 0x96, 0x07, 0x02, 0x92, 0x62}, step,
       kFuseLoopStep + kFuseStepAddIfLt - kFuseStepIfEqN},
      {"N2 = N2 + N4, N5 = 7, the step's literal form", {0x42, 0x44, 0x92, 0x62, 0x07, 0x65}, literal_step,
       kFuseLoopStep + kFuseStepIfLtL - kFuseStepIfEqN},
      {"a body with a NOP", {0x42, 0x44, 0x92, 0x62, 0xCB}, step, kFuseStepAddIfLt},
      {"a body that ends on the stack", {0x42, 0x44, 0x92}, step, kFuseStepAddIfLt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kPreEntries> code;
    code.fill(0xCB);
    std::copy(c.body.begin(), c.body.end(), code.begin() + 60);
    std::copy(c.step.begin(), c.step.end(), code.begin() + 60 + c.body.size());
    for (int i = kSegmentBytes; i < kPreEntries; ++i) code[i] = 0xFE;
    std::array<PreOp, kPreEntries> pre;
    predecode(code.data(), pre.data(), kPreEntries, kSegmentBytes);
    EXPECT_EQ(pre[60 + c.body.size()].op, c.op);
  }
}

class FastLoopTest : public SpineTest {};

volatile sig_atomic_t g_alarms = 0;
void stop_on_alarm(int) {
  g_alarms = g_alarms + 1;
  set_attention(g_proc.stop);
}

// An endless loop of a fused sequence and a GO TO, run inline with one
// cell on the stack, ends when a signal asks for the stop, at an
// instruction boundary with the stack as the code left it there.
TEST_F(FastLoopTest, StopRequestEndsALoopThatRunsWhollyInline) {
  struct Case {
    const char* name;
    const char* program;
    // Offset in the segment -> cells on the stack before that instruction.
    std::map<int, int> depth;
  } cases[] = {
      {"a fused sum and a GO TO",
       ".program 1\n        5\nloop:   N\n        1\n        +\n        N=\n        GO TO loop\n",
       {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 1}}},
      // The counting step that branches back to itself repeats in its entry.
      {"a counting loop of one step",
       ".program 1\nloop:   N\n        1\n        +\n        N=\n        N\n        N1\n"
       "        IF < loop\n        ESC\n",
       {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 0}, {5, 1}, {6, 2}}},
      {"a counting loop with its limit in the code, written first",
       ".program 1\nloop:   N\n        1\n        +\n        N=\n"
       "        FIELD 8 #0x7FFFFFFFFFFFFFFF\n        N\n        IF > loop\n        ESC\n",
       {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 0}, {15, 1}, {16, 2}}},
  };
  struct sigaction stop{}, old{};
  stop.sa_handler = &stop_on_alarm;
  sigemptyset(&stop.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &stop, &old), 0);
  int prog = 1;
  for (const Case& c : cases) {
    std::string text = c.program;
    text.replace(text.find(".program 1"), 10, ".program " + std::to_string(prog));
    load(text);
    for (Dispatch how : {Dispatch::kFast, Dispatch::kTable}) {
      SCOPED_TRACE(std::string(c.name) + (how == Dispatch::kFast ? ", fast" : ", table"));
      g_alarms = 0;
      g_machine.sp = 0;
      page().n[0] = 0;
      page().n[1] = INT64_MAX;
      g_loop.dispatch = how;
      itimerval once{};
      once.it_value.tv_usec = 20000;
      ASSERT_EQ(::setitimer(ITIMER_REAL, &once, nullptr), 0);
      run(0, 5, prog);
      g_loop.dispatch = Dispatch::kFast;
      EXPECT_EQ(g_alarms, 1);
      EXPECT_GT(page().n[0], 0);
      ASSERT_TRUE(c.depth.count(il_pc_offset())) << il_pc_offset();
      EXPECT_EQ(g_machine.sp, c.depth.at(il_pc_offset()));
    }
    ++prog;
  }
  ::sigaction(SIGALRM, &old, nullptr);
}

// A child that has ended is reaped between two instructions by either loop:
// the handler only raised the attention word.
TEST_F(FastLoopTest, AnEndedChildIsReapedAtTheAttentionPoint) {
  load(R"(
.program 1
        NOP
        NOP
        ESC
)");
  install_signal_handlers();
  for (Dispatch how : {Dispatch::kFast, Dispatch::kTable}) {
    SCOPED_TRACE(how == Dispatch::kFast ? "fast" : "table");
    g_child_ended = 0;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testsupport::poll_until([&] {
      siginfo_t info{};
      return g_child_ended != 0 &&
             ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == child;
    }));
    g_loop.dispatch = how;
    run(0, 5, 1);
    g_loop.dispatch = Dispatch::kFast;
    EXPECT_EQ(g_child_ended, 0);
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);  // reaped already
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
