// The fast fetch loop's own promises, beyond giving the table loop's
// results (dispatch_diff_test.cc): the sequences it fuses, a stop request
// taken between instructions of a loop that runs wholly inline, and the
// attention word's other work (reaping children) done between instructions.
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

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
    std::array<std::uint8_t, 4> code;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kPreEntries> code;
    code.fill(0xCB);
    for (int i = 0; i < 4 && c.at + i < kPreEntries; ++i) code[c.at + i] = c.code[i];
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
  load(R"(
.program 1
        5
loop:   N
        1
        +
        N=
        GO TO loop
)");
  // Offset in the segment -> cells on the stack before that instruction.
  const std::map<int, int> depth = {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 1}};
  struct sigaction stop{}, old{};
  stop.sa_handler = &stop_on_alarm;
  sigemptyset(&stop.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &stop, &old), 0);
  for (Dispatch how : {Dispatch::kFast, Dispatch::kTable}) {
    SCOPED_TRACE(how == Dispatch::kFast ? "fast" : "table");
    g_alarms = 0;
    g_machine.sp = 0;
    page().n[0] = 0;
    g_loop.dispatch = how;
    itimerval once{};
    once.it_value.tv_usec = 20000;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &once, nullptr), 0);
    run(0, 5, 1);
    g_loop.dispatch = Dispatch::kFast;
    EXPECT_EQ(g_alarms, 1);
    EXPECT_GT(page().n[0], 0);
    ASSERT_TRUE(depth.count(il_pc_offset())) << il_pc_offset();
    EXPECT_EQ(g_machine.sp, depth.at(il_pc_offset()));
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
