// The fast fetch loop's own promises, beyond giving the table loop's
// results (dispatch_diff_test.cc): the sequences it fuses, a stop request
// taken between instructions of a loop that runs wholly inline, and the
// attention word's other work (reaping children) done between instructions.
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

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
    std::array<std::uint8_t, 8> code;  // the rest no-operations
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
      {"a step of a register", 40, {0x40, 0x41, 0x92, 0x60, 0x40, 0x41, 0x9E, 40}, kFuseAddStoreNN, 4},
      {"a step's IF in the long form", 40, {0x40, 0x01, 0x92, 0x60, 0x40, 0x41, 0x9E, 47},
       kFuseAddStoreNL, 4},
      {"a step's IF operand beyond the end", 249, {0x40, 0x01, 0x92, 0x60, 0x40, 0x41, 0x9E, 0},
       kFuseAddStoreNL, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kPreEntries> code;
    code.fill(0xCB);
    for (int i = 0; i < 8 && c.at + i < kPreEntries; ++i) code[c.at + i] = c.code[i];
    for (int i = kSegmentBytes; i < kPreEntries; ++i) code[i] = 0xFE;
    std::array<PreOp, kPreEntries> pre;
    predecode(code.data(), pre.data(), kPreEntries, kSegmentBytes);
    EXPECT_EQ(pre[c.at].op, c.op);
    EXPECT_EQ(pre[c.at].len, c.len);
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
