// SYSTASK (-115) without a terminal: the parameter-field rule, the function
// numbers, memory extension segments with data that must survive the block
// moving, and the small functions; program reset giving segments back.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/saverestore.h"
#include "interp/core/transfer.h"
#include "interp/data/host_info.h"
#include "interp/statements/systask.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using namespace interp::statements;
using spinetest::SpineTest;

class SystaskTest : public SpineTest {
 protected:
  // SYSTASK function f with STATUS and N0 as given; the error text or "".
  std::string systask_call(int f, int status = 0, std::int64_t n0 = 0) {
    page().flag[0] = static_cast<std::uint8_t>(f);
    page().status = static_cast<std::uint8_t>(status);
    nreg_set(0, n0);
    return error_of([] { systask(); });
  }

  std::uint8_t* z() { return part() + 1280; }
};

TEST_F(SystaskTest, ParameterFieldsFollowTheSlotRuleAndStayInsideThePartition) {
  part()[80] = 0x10;  // offset 16 of
  part()[81] = 1;     // page 1: N2
  part()[82] = 0;
  part()[83] = 16;  // page 16: no segment yet
  struct Case {
    int n;
    long offset;  // -1: an error
    const char* error;
  };
  const Case cases[] = {
      {2, 1024, ""},                                       // R current pointer
      {44, 1004, ""},                                      // the C2 slot
      // Odd 29..39 pass the slot rule; bytes 29 and 30 (the high byte of
      // A's slot and the low byte of A1's) name page 0x38, beyond the block.
      {29, -1, "Tried to set buffer pointer out of bounds, to hex 38"},
      {80, 272, ""},                                       // a field of our own
      {3, -1, "Invalid pointer offset 3"},                 // odd outside 29..39
      {41, -1, "Invalid pointer offset 41"},
      {45, -1, "Invalid pointer offset 45"},               // 45..67 never
      {66, -1, "Invalid pointer offset 66"},
      {126, -1, "Invalid pointer offset 126"},
      {-2, -1, "Invalid pointer offset -2"},
      {82, -1, "Tried to set buffer pointer out of bounds, to hex 10"},  // beyond the block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    long got = -1;
    EXPECT_EQ(error_of([&] { got = param_address(c.n) - part(); }), c.error);
    if (c.offset >= 0) {
      EXPECT_EQ(got, c.offset);
    }
  }
  // Once a segment is there, its pages are fields too.
  ASSERT_EQ(systask_call(3, 0), "");
  EXPECT_EQ(param_address(82) - part(), 4096);
}

TEST_F(SystaskTest, FunctionNumbersWithoutAFunctionAreErrorsAndSmallOnesAnswer) {
  struct Case {
    int f;
    const char* error;
    int status;  // STATUS afterwards
  };
  const Case cases[] = {
      {0, "Invalid SYSTASK function 0", 1},
      {37, "Invalid SYSTASK function 37", 1},
      {255, "Invalid SYSTASK function 255", 1},
      {9, "", 12},  // the device channel: nothing open
      {30, "", 0},
      {24, "", node_number() & 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(systask_call(c.f, 9), c.error);
    EXPECT_EQ(page().status, c.status);
  }
  g_machine.user = 0;
  EXPECT_EQ(systask_call(23), "");
  EXPECT_EQ(page().status, 1);
  g_machine.user = 300;
  EXPECT_EQ(systask_call(23), "");
  EXPECT_EQ(page().status, 0);
}

// SYSTASK 2 with LENGTH 0 (256 bytes) on a field six bytes before the end
// of the partition writes those six bytes and reads nothing beyond.
TEST_F(SystaskTest, RawOutputOfAFieldEndsWithThePartition) {
  const std::size_t at = g_machine.part_size - 6;
  std::memcpy(part() + at, "ABCDEF", 6);
  part()[80] = static_cast<std::uint8_t>(at);
  part()[81] = static_cast<std::uint8_t>(at >> 8);
  page().length = 0;
  const std::string file = sandbox_.path("screen");
  const int saved = ::dup(1);
  const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(to, 1);
  const std::string error = systask_call(2, 0x80, 80);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(to);
  EXPECT_EQ(error, "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(testsupport::read_file(file), "ABCDEF");
}

TEST_F(SystaskTest, HighestUserNumberSkipsMultiplesOf255) {
  struct Case {
    int entries, f0;
    std::int64_t n0;
  };
  const Case cases[] = {{256, 254, -1}, {600, 255, 599}, {511, 255, 509}, {100, 99, -1}, {1, 0, -1}, {0, 0, -1}};
  for (const Case& c : cases) {
    const HighestUser h = highest_user_number(c.entries);
    EXPECT_EQ(h.f0, c.f0) << c.entries;
    EXPECT_EQ(h.n0, c.n0) << c.entries;
  }
}

TEST_F(SystaskTest, EnvironmentVariablesComeBackAsHighBitStrings) {
  ::setenv("SYSTASK_PROBE", "hello world", 1);
  ::unsetenv("SYSTASK_UNSET");
  // Field 80 names the A register (784).
  part()[80] = 784 % 256;
  part()[81] = 784 / 256;
  str_to_hibit("SYSTASK_PROBE", part() + 784, 40);
  page().flag[0] = 33;
  page().status = 80;
  ASSERT_EQ(error_of([] { systask(); }), "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(page().flag[0], 11);
  char text[64];
  hibit_to_str(part() + 784, text, sizeof text);
  EXPECT_STREQ(text, "hello world");

  str_to_hibit("SYSTASK_UNSET", part() + 784, 40);
  page().flag[0] = 33;
  page().status = 80;
  ASSERT_EQ(error_of([] { systask(); }), "");
  EXPECT_EQ(page().status, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(part() + 784), "SYSTASK_UNSET");

  // A value longer than the room before the open-file table is cut there.
  ::setenv("SYSTASK_PROBE", std::string(300, 'v').c_str(), 1);
  str_to_hibit("SYSTASK_PROBE", part() + 2290, 14);
  part()[80] = 2290 % 256;
  part()[81] = 2290 / 256;
  const std::uint8_t entry0 = file_entry(0)[0];
  page().flag[0] = 33;
  page().status = 80;
  ASSERT_EQ(error_of([] { systask(); }), "");
  EXPECT_EQ(page().flag[0], 14);
  EXPECT_EQ(file_entry(0)[0], entry0);
}

TEST_F(SystaskTest, SegmentsAreAddedUpToFiveAndTheSixthIsRefused) {
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    std::memset(z(), 0x55, 4);
    ASSERT_EQ(systask_call(3, 0, 77), "");
    EXPECT_EQ(page().status, 0);
    EXPECT_EQ(nreg_get(0), k);
    EXPECT_EQ(z()[0], 0);
    EXPECT_EQ(z()[1], 0);
    EXPECT_EQ(z()[2], 0);
    EXPECT_EQ(z()[3], 16 + 32 * k);  // the first at page 16, the second at 48
    EXPECT_EQ(g_machine.part_size, 4096u + 8192u * (k + 1));
  }
  // The Z current pointer was rewound for the result.
  slot_set(6, 1280 + 9);
  ASSERT_EQ(systask_call(3, 0), "");
  EXPECT_EQ(page().status, 63);
  EXPECT_EQ(nreg_get(0), 4294967295);
  EXPECT_EQ(z()[2], 255);
  EXPECT_EQ(z()[3], 255);
  EXPECT_EQ(slot_get(6), 1280);
  EXPECT_EQ(g_machine.part_size, 4096u + 8192u * 5);
  ASSERT_EQ(systask_call(3, 2), "");  // any STATUS but 0 and 1: 255 on failure
  EXPECT_EQ(page().status, 255);
}

TEST_F(SystaskTest, FreedSegmentsGoBackOnlyFromTheTop) {
  for (int k = 0; k < 3; ++k) ASSERT_EQ(systask_call(3, 0), "");
  struct Step {
    std::int64_t segment;
    int status;
    int segments_left;
  };
  const Step steps[] = {
      {0, 0, 3},   // below ones in use: stays allocated
      {5, 63, 3},  // no such segment
      {-1, 63, 3},
      {1, 0, 3},
      {2, 0, 0},   // the top one: all three go
      {2, 63, 0},  // never allocated now
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.segment);
    ASSERT_EQ(systask_call(3, 1, s.segment), "");
    EXPECT_EQ(page().status, s.status);
    EXPECT_EQ(mem_segment_count(), s.segments_left);
    EXPECT_EQ(g_machine.part_size, 4096u + 8192u * s.segments_left);
  }
  // A freed one below one in use is not handed out again: the next is on top.
  for (int k = 0; k < 2; ++k) ASSERT_EQ(systask_call(3, 0), "");
  ASSERT_EQ(systask_call(3, 1, 0), "");
  ASSERT_EQ(systask_call(3, 0), "");
  EXPECT_EQ(nreg_get(0), 2);
  EXPECT_EQ(mem_segment_state(0), SegmentState::kFreed);
}

TEST_F(SystaskTest, ProgramResetGivesBackSegmentsAndSnapshots) {
  systask_reset_steps();
  for (int k = 0; k < 3; ++k) ASSERT_EQ(systask_call(3, 0), "");
  ASSERT_EQ(systask_call(3, 1, 1), "");  // one freed below one in use
  const std::uint8_t save[] = {1, 0, 0, 2, 255};
  std::memcpy(z(), save, sizeof save);
  ASSERT_EQ(error_of([] { sys_saverestore(); }), "");
  ASSERT_EQ(save_count(), 1);
  ASSERT_EQ(error_of([] { program_reset(); }), "");
  EXPECT_EQ(g_machine.part_size, 4096u);
  EXPECT_EQ(mem_segment_count(), 0);
  EXPECT_EQ(save_count(), 0);
  program_reset_unhook(ResetStep::kData, &save_free_all);
  program_reset_unhook(ResetStep::kAreas, &mem_segments_release);
}

// Data written into the user page and into a segment before more segments
// are added is read back through the pointers afterwards; R is written
// after the block has grown.
TEST_F(SystaskTest, DataSurvivesTheBlockGrowing) {
  load(R"(
.program 1
        3
        LET F
        0
        LET STATUS
        FIELD 2, #-115
        GOSUB
        FIELD 1, #16
        LET RP2
        FIELD 4, #123456
        FIELD= 4, R
        FIELD 4, #654321
        FIELD= 4, W
        0
        LET STATUS
        FIELD 2, #-115
        GOSUB
        0
        LET STATUS
        FIELD 2, #-115
        GOSUB
        FIELD 4, #777
        FIELD= 4, R
        0
        LET RP
        FIELD 4, R
        N5=
        FIELD 4, R
        N6=
        INIT WP
        FIELD 4, W
        N7=
        ESC
)",
       2, 5);
  const std::uint8_t* before = part();
  run(2, 5, 1);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(mem_segment_count(), 3);
  EXPECT_EQ(page().n[5], 123456);
  EXPECT_EQ(page().n[6], 777);
  EXPECT_EQ(page().n[7], 654321);
  EXPECT_EQ(slot_get(2), 16 * 256 + 8);
  RecordProperty("block_moved", part() != before ? "yes" : "no");
}

}  // namespace
