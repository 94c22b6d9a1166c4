// The opcode table, the fetch loop, branches and the segment cache.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>

#include "interp/core/op_handlers.h"
#include "interp/core/sys_io.h"
#include "interp/core/transfer.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/poll.h"

namespace {

using namespace interp::core;
using spinetest::g_loads;
using spinetest::g_segments;
using spinetest::SpineTest;

class IlLoopTest : public SpineTest {};

bool is_illegal(int op) {
  return op == 0x5C || op == 0x5D || op == 0x7C || op == 0x7D || op == 0x8A || op == 0xB0 ||
         op == 0xC4 || op == 0xCF || (op >= 0xDE && op <= 0xE0) || (op >= 0xE3 && op <= 0xFE);
}
bool is_nop(int op) {
  return op == 0xCB || op == 0xD2 || op == 0xD3 || op == 0xD5 || op == 0xD6 || op == 0xFF;
}

// Every illegal opcode reports itself at its own byte; every no-operation
// takes exactly one byte; every other entry names its opcode.
TEST_F(IlLoopTest, EveryOpcodeIsIllegalANoOperationOrNamed) {
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    if (is_illegal(op)) {
      EXPECT_EQ(g_op_handlers[op], &op_illegal);
      EXPECT_FALSE(kOpTable[op].legal);
      // Three NOPs, then the opcode at byte 3; ESC after it is never reached.
      std::array<std::uint8_t, 256> code{};
      code[0] = code[1] = code[2] = 0xCB;
      code[3] = static_cast<std::uint8_t>(op);
      code[4] = 0x8B;
      g_segments[{0, 5, op, 0}] = code;
      run(0, 5, op);
      char expected[64];
      std::snprintf(expected, sizeof expected, "Illegal instruction - hex %02X", op);
      EXPECT_EQ(last_error(), expected);
      EXPECT_EQ(last_location(),
                "PVOL 0 LIB 5 PROG " + std::to_string(op) + " SEG 0x00 BYTE 0x03");
    } else if (is_nop(op)) {
      // The no-operation then ESC: the run ends without an error.
      std::array<std::uint8_t, 256> code{};
      code[0] = static_cast<std::uint8_t>(op);
      code[1] = 0x8B;
      g_segments[{0, 5, op, 0}] = code;
      const std::string before = log();
      run(0, 5, op);
      EXPECT_EQ(log(), before);
      EXPECT_EQ(il_pc_offset(), 2);
    } else {
      EXPECT_FALSE(kOpTable[op].mnemonic.empty());
      EXPECT_NE(g_op_handlers[op], &op_illegal);
      EXPECT_TRUE(kOpTable[op].legal);
    }
  }
}

TEST_F(IlLoopTest, ShortAndLongBranchesReachTheirTargets) {
  load(R"(
.program 1
        1
        1
        IF = same        ; taken, short form
        TRAP
same:   1
        2
        IF = never       ; not taken, short form: skips one byte
        3
        3
        IF = far         ; taken, long form into segment 2
        TRAP
never:  TRAP
.segment 1
back:   ESC
.segment 2
far:    1
        2
        IF = never2      ; not taken, long form: skips three bytes
        GO TO back       ; long form back to segment 1
never2: TRAP
)");
  ASSERT_EQ(g_segments.count({0, 5, 1, 2}), 1u);
  run(0, 5, 1);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(page().seg, 1);
  EXPECT_EQ(stack_depth(), 0);
}

TEST_F(IlLoopTest, ABranchOperandEqualToItsOwnOffsetIsLongForm) {
  // GO TO at byte 0x3F: its operand at 0x40 holds 0x40, so two bytes follow.
  std::array<std::uint8_t, 256> code{};
  for (int i = 0; i < 0x3F; ++i) code[static_cast<std::size_t>(i)] = 0xCB;
  code[0x3F] = 0x9C;
  code[0x40] = 0x40;
  code[0x41] = 0x10;  // offset
  code[0x42] = 0x03;  // segment
  g_segments[{0, 5, 4, 0}] = code;
  std::array<std::uint8_t, 256> seg3{};
  seg3[0x10] = 0x8B;
  g_segments[{0, 5, 4, 3}] = seg3;
  run(0, 5, 4);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(page().seg, 3);
  EXPECT_EQ(il_pc_offset(), 0x11);
  // The value 0x41 at 0x40 is a short branch to 0x41 of the same segment.
  code[0x40] = 0x41;
  code[0x41] = 0x8B;
  g_segments[{0, 5, 6, 0}] = code;
  run(0, 5, 6);
  EXPECT_EQ(page().seg, 0);
  EXPECT_EQ(il_pc_offset(), 0x42);
}

TEST_F(IlLoopTest, NextContinuesAtTheStartOfTheFollowingSegment) {
  load(R"(
.program 3
        NOP
        .NEXT
        NOP
        .NEXT
        ESC
)");
  run(0, 5, 3);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(page().seg, 2);
  EXPECT_EQ(il_pc_offset(), 1);
}

TEST_F(IlLoopTest, AMissingSegmentIsErrorTwentyFiveAtTheNextInstruction) {
  load(R"(
.program 7
        NOP
        .NEXT
)");
  run(0, 5, 7);
  EXPECT_EQ(last_error(), "No such program 00-05-007-01");
  // The location is still that of the .NEXT that asked for it.
  EXPECT_EQ(last_location(), "PVOL 0 LIB 5 PROG 7 SEG 0x00 BYTE 0x02");
}

TEST_F(IlLoopTest, StackOverflowOfAProgramIsReportedAtItsInstruction) {
  std::string text = ".program 9\n";
  for (int i = 0; i < 65; ++i) text += "        1\n";
  text += "        ESC\n";
  load(text);
  run(0, 5, 9);
  EXPECT_EQ(last_error(), "Arithmetic stack overflow");
  EXPECT_EQ(last_location(), "PVOL 0 LIB 5 PROG 9 SEG 0x00 BYTE 0x41");
}

TEST_F(IlLoopTest, CodeRunningOffTheEndOfASegmentIsReportedNotRead) {
  std::array<std::uint8_t, 256> code;
  code.fill(0xCB);
  g_segments[{0, 5, 8, 0}] = code;
  run(0, 5, 8);
  EXPECT_EQ(last_error(), "Illegal instruction - hex FE");
}

bool cached(int pvol, int lib, int prog, int seg) {
  for (int i = 0; i < kCacheSlots; ++i) {
    const SegSlot& s = g_loop.slots[i];
    if (s.use != 0 && s.volume == pvol && s.library == lib && s.program == prog &&
        s.segment == seg)
      return true;
  }
  return false;
}

// 17 distinct segments through 16 slots, twice round: a request loads from
// the library exactly when its segment is no longer cached.
TEST_F(IlLoopTest, SeventeenSegmentsReloadOnlyTheEvictedOnes) {
  std::string text = ".program 1\n";
  for (int s = 0; s < 16; ++s) text += "        .NEXT\n";
  text += "        ESC\n";
  load(text);
  run(0, 5, 1);
  ASSERT_EQ(log(), "");
  EXPECT_EQ(g_loop.misses, 17);
  EXPECT_EQ(g_loop.hits, 0);
  // Ageing frees at least the least recently used segment.
  EXPECT_FALSE(cached(0, 5, 1, 0));
  for (int round = 0; round < 2; ++round) {
    for (int s = 0; s < 17; ++s) {
      SCOPED_TRACE(s);
      const bool was_cached = cached(0, 5, 1, s);
      g_loads.clear();
      ASSERT_TRUE(guarded([&] { seg_load(0, 5, 1, s); }));
      EXPECT_EQ(g_loads.size(), was_cached ? 0u : 1u);
      EXPECT_TRUE(cached(0, 5, 1, s));
    }
  }
}

TEST_F(IlLoopTest, AFullCacheAgesItsSlotsBeforeEvicting) {
  std::string text = ".program 1\n        ESC\n";
  load(text);
  for (int p = 1; p <= 16; ++p) g_segments[{0, 5, p, 0}] = g_segments[{0, 5, 1, 0}];
  g_segments[{0, 5, 17, 0}] = g_segments[{0, 5, 1, 0}];
  for (int p = 1; p <= 16; ++p) ASSERT_TRUE(guarded([&] { seg_load(0, 5, p, 0); }));
  EXPECT_EQ(g_loop.misses, 16);
  const long hits = g_loop.hits;
  ASSERT_TRUE(guarded([&] { seg_load(0, 5, 17, 0); }));
  EXPECT_EQ(g_loop.misses, 17);
  EXPECT_EQ(g_loop.hits, hits);
  // The most recently loaded program is still cached.
  ASSERT_TRUE(guarded([&] { seg_load(0, 5, 16, 0); }));
  EXPECT_EQ(g_loop.hits, hits + 1);
}

TEST_F(IlLoopTest, SystemLibrarySegmentFallsBackToLibraryZeroOfVolumeZero) {
  load(".program 230\n        ESC\n", 0, 0);
  page().pvol = 4;
  run(4, 63, 230);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(page().lib, 63);
  EXPECT_EQ(page().pvol, 4);
  // Found again under library 63 without a load.
  const long misses = g_loop.misses;
  run(4, 63, 230);
  EXPECT_EQ(g_loop.misses, misses);
}

TEST_F(IlLoopTest, InvalidatingAProgramDropsOnlyItsSlots) {
  load(".program 1\n        ESC\n");
  g_segments[{0, 5, 2, 0}] = g_segments[{0, 5, 1, 0}];
  ASSERT_TRUE(guarded([&] { seg_load(0, 5, 1, 0); }));
  ASSERT_TRUE(guarded([&] { seg_load(0, 5, 2, 0); }));
  seg_invalidate(0, 5, 1);  // not running, not on the GOSUB stack
  const long misses = g_loop.misses;
  ASSERT_TRUE(guarded([&] { seg_load(0, 5, 2, 0); }));
  EXPECT_EQ(g_loop.misses, misses);
  ASSERT_TRUE(guarded([&] { seg_load(0, 5, 1, 0); }));
  EXPECT_EQ(g_loop.misses, misses + 1);
}

TEST_F(IlLoopTest, PurgingARunningOrCallingProgramEndsTheProcess) {
  load(".program 1\n        ESC\n");
  g_segments[{0, 5, 2, 0}] = g_segments[{0, 5, 1, 0}];
  struct Case {
    const char* name;
    int purged;
    bool on_stack;
    bool ends;
  } cases[] = {{"the running program", 1, false, true},
               {"a program waiting on the GOSUB stack", 2, true, true},
               {"another program", 2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_proc.stop = 0;
    g_proc.terminate_request = 0;
    g_proc.shutdown_pending = 0;
    ASSERT_TRUE(guarded([&] { seg_load(0, 5, 1, 0); }));
    g_machine.gsp = 0;
    if (c.on_stack) {
      const std::uint8_t entry[5] = {0, 5 | 0x80, 2, 0, 7};  // a nested call's entry
      std::copy(entry, entry + 5, g_machine.gosub[0]);
      g_machine.gsp = 1;
    }
    seg_invalidate(0, 5, c.purged);
    EXPECT_EQ(g_proc.terminate_request != 0, c.ends);
    EXPECT_EQ(g_proc.stop != 0, c.ends);  // after the current instruction
    if (c.ends) {
      EXPECT_EQ(g_machine.gsp, 0);
    }
  }
}

TEST_F(IlLoopTest, TransferTargetsNormaliseSystemNumbers) {
  struct Case {
    int lib, prog;
    int pvol_out, lib_out, prog_out;
  } cases[] = {
      {0, 5, 0, 0, -251},    // GOSUB 5 in library 0: system routine -251
      {12, 5, 3, 12, 5},     // an ordinary program
      {7, -20, 3, 63, -20},  // low byte 236: library 63
      {7, -100, 0, 0, -100}, // low byte 156: library 0 of volume 0
      {0, 0, 3, 63, 0},      // program 0 of library 0 is that of library 63
      {12, 0, 3, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lib) + "/" + std::to_string(c.prog));
    int pvol = 3, lib = c.lib, prog = c.prog;
    trof_target(pvol, lib, prog);
    EXPECT_EQ(pvol, c.pvol_out);
    EXPECT_EQ(lib, c.lib_out);
    EXPECT_EQ(prog, c.prog_out);
  }
}

// Near the top of the range the rounding must not overflow: such a DELAY
// sleeps (for ever, in effect) rather than returning at once.
TEST_F(IlLoopTest, DelayNearTheTopOfTheRangeSleeps) {
  for (const long long n : {std::numeric_limits<long long>::max(),
                            std::numeric_limits<long long>::max() - 49}) {
    SCOPED_TRACE(n);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      stmt_delay(n);
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // Polls until the child sleeps or has ended.
    char state = '?';
    testsupport::poll_until([&] {
      const std::string stat = testsupport::read_file("/proc/" + std::to_string(child) + "/stat");
      const std::size_t close = stat.rfind(')');
      state = close != std::string::npos && stat.size() > close + 2 ? stat[close + 2] : '?';
      return state == 'S' || state == 'Z' || state == '?';
    });
    EXPECT_EQ(state, 'S');
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

// Only the shortest time is checked: a busy machine may stretch any wait,
// but a DELAY never ends before its hundredths (or its rounded seconds).
TEST_F(IlLoopTest, DelayWaitsItsHundredthsOrWholeSeconds) {
  struct Case {
    int n;
    double min_s;
  } cases[] = {{0, 0}, {-5, 0}, {30, 0.28}, {49, 0.47}, {50, 0.98}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    stmt_delay(c.n);
    clock_gettime(CLOCK_MONOTONIC, &b);
    const double s = static_cast<double>(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
    EXPECT_GE(s, c.min_s);
  }
}

}  // namespace
