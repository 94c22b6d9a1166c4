// The word-processing machine's dispatch and its checks, in this process:
// function numbers without a function, function 18, the byte tests at Z, and
// every address the IL program hands in that does not fit the partition
// (error 6 with nothing written, in memory or in a file).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/interp/wp/wp_fixture.h"

namespace {

using namespace wptest;
using interp::core::nreg_set;
using interp::core::page;
using interp::core::slot_set;

// Numbers of pointer slots, not addresses: slot_set takes one of these and the partition offset
// the slot is to hold.
constexpr int kRCurrent = 2, kZCurrent = 6, kXCurrent = 10;
// The text that call returns for error 6; a call that succeeds returns an empty string, which is
// what the tests of accepted input compare with.
constexpr const char* kError6 = "Buffer Overflow";

// Copies all kPartition bytes by value, so an image taken before a call stays as it was and can be
// compared with one taken after it.
std::vector<std::uint8_t> snapshot() { return {mem(0), mem(0) + kPartition}; }

class WpMachineTest : public WpTest {};

// The numbers lie on both sides of zero, -128 being the lowest a signed byte can hold, since the
// function number is also stored in the one-byte flag[0].
TEST_F(WpMachineTest, NumbersWithoutAFunctionAnswer255AndChangeNothingElse) {
  for (const int f : {29, 127, -33, -128}) {
    SCOPED_TRACE(f);
    page().status = 0;
    page().flag[0] = static_cast<std::uint8_t>(f);
    auto before = snapshot();
    ASSERT_EQ(call(f), "");
    EXPECT_EQ(page().status, 255);
    // Byte 50 of the partition is STATUS. Putting the expected 255 into the old image lets one
    // comparison cover every other byte as well.
    before[50] = 255;
    EXPECT_TRUE(snapshot() == before);
  }
}

// STATUS starts at 77 so that a function answering 0, 1 or 255 would show up as a difference.
TEST_F(WpMachineTest, FunctionEighteenChangesNothing) {
  page().status = 77;
  page().flag[0] = 18;
  const auto before = snapshot();
  ASSERT_EQ(call(18), "");
  EXPECT_TRUE(snapshot() == before);
}

// Code 154 is judged as the paragraph code in the control block: with 141 there it is a control
// code and a line end (1, 1), with 139 a control code only (1, 0), with 160 neither (0, 0). The
// other codes are tested with a paragraph code of 0.
TEST_F(WpMachineTest, ControlCodesAndLineEndsAtZ) {
  struct Case {
    int byte, paragraph_code;
    int control, line_end;  // STATUS of functions 4 and 16
  } cases[] = {
      {139, 0, 1, 0},   {143, 0, 1, 0},   {141, 0, 1, 1},   {138, 0, 1, 1},   {131, 0, 1, 1},
      {128, 0, 1, 1},   {145, 0, 1, 1},   {149, 0, 1, 1},   {150, 0, 0, 0},   {160, 0, 0, 0},
      {154, 141, 1, 1}, {154, 160, 0, 0}, {154, 139, 1, 0}, {137, 0, 0, 0},   {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    slot_set(kZCurrent, 1280 + 7);
    *mem(1280 + 7) = static_cast<std::uint8_t>(c.byte);
    set8(wpc::kParagraphCode, c.paragraph_code);
    ASSERT_EQ(call(4), "");
    EXPECT_EQ(page().status, c.control);
    ASSERT_EQ(call(16), "");
    EXPECT_EQ(page().status, c.line_end);
  }
}

// The expected counts fit a printable range of 0xA0 to 0xFE. Of the first five bytes C1, A0 and C2
// count while 8D and FF do not, giving 3; among all seven, 9F adds nothing and FE makes it 4.
TEST_F(WpMachineTest, PrintableCountOfTheFirstBytesAtZ) {
  std::memcpy(mem(1280), "\xc1\x8d\xa0\xff\xc2\x9f\xfe", 7);
  slot_set(kZCurrent, 1280);
  for (const auto& [f1, count] : std::vector<std::pair<int, int>>{{5, 3}, {0, 0}, {1, 1}, {7, 4}}) {
    SCOPED_TRACE(f1);
    // The number of bytes to look at goes in through flag[1], but the count comes back in flag[0].
    page().flag[1] = static_cast<std::uint8_t>(f1);
    ASSERT_EQ(call(28), "");
    EXPECT_EQ(page().flag[0], count);
  }
}

// Every control block, stream pointer, area and count that passes the
// partition is refused before anything changes: no byte of the partition
// but the four the error report itself sets (LIB, CHAR, ESC, PVOL), and no
// byte of any channel's file.
TEST_F(WpMachineTest, AddressesOutsideThePartitionAreError6WithNothingWritten) {
  // OLD is the one file with content. The other three are created empty, so a single block written
  // to them by a refused call would be seen at the end of a case.
  books({{.name = "OLD", .content = std::string(2048, '\xc1')}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(2, "NEW", true), 0);
  ASSERT_EQ(open(3, "SPILL", true), 0);
  ASSERT_EQ(open(4, "CLIP", true), 0);
  const auto block_beyond = kPartition + 5;  // its block starts at the partition's end
  struct Case {
    const char* name;
    int f;
    std::function<void()> prepare;
  } cases[] = {
      {"control block one byte short", 17, [] { nreg_set(24, kPartition - 3326); }},
      {"control block beyond", 0, [] { nreg_set(24, 0xFFFF); }},
      {"control block below", 7, [] { nreg_set(24, -1); }},  // its low word is 0xFFFF
      {"output pointer", 17, [&] { set16(wpc::kOutputPtr, block_beyond); }},
      {"output pointer, moving", 7, [&] { set16(wpc::kOutputPtr, block_beyond); }},
      {"output pointer, reading back", 1, [&] { set16(wpc::kOutputPtr, block_beyond); }},
      {"input pointer", 0, [&] { set16(wpc::kInputPtr, block_beyond); }},
      {"input pointer, next block", 27, [&] { set16(wpc::kInputPtr, 0xFFFF); }},
      {"push-back pointer", 9, [&] { set16(wpc::kPushBackPtr, block_beyond); }},
      {"push-back pointer, fill", 24, [&] { set16(wpc::kPushBackPtr, block_beyond); }},
      {"saved position while the spill is read", 0,
       [&] {
         // With channel 3 as input the input pointer lies in the push-back block and is valid,
         // which leaves the saved position as the only bad address.
         set8(wpc::kInputChannel, 3);
         set16(wpc::kInputPtr, kPushBack + 5);
         set16(wpc::kSavedInputPtr, block_beyond);
       }},
      {"clipboard pointer, put", 11, [&] { set16(wpc::kClipPtr, block_beyond); }},
      {"clipboard pointer, get", 8, [&] { set16(wpc::kClipPtr, block_beyond); }},
      {"clipboard pointer, flush", 14, [&] { set16(wpc::kClipPtr, block_beyond); }},
      {"clipboard pointer, merge", 25,
       [&] {
         set8(wpc::kMergeChannel, 1);
         set16(wpc::kClipPtr, block_beyond);
       }},
      {"clipboard pointer, copy", 12, [&] { set16(wpc::kClipPtr, block_beyond); }},
      {"end position of the clipboard", 26, [&] { set16(wpc::kEndPosition, kPartition); }},
      {"Z pointer", 4, [] { slot_set(kZCurrent, kPartition); }},
      {"Z bytes counted", 28,
       [] {
         // Three bytes are left from here to the partition's end and four are to be counted, so
         // the range passes the end by one.
         slot_set(kZCurrent, kPartition - 3);
         page().flag[1] = 4;
       }},
      {"hex digits of R into X", -31,
       [] {
         // Three bytes of R become six hex digits, and X has room for five.
         slot_set(kXCurrent, kPartition - 5);
         nreg_set(0, 3);
       }},
      {"R count huge", -31, [] { nreg_set(0, std::int64_t{1} << 62); }},
      {"R count negative", -29, [] { nreg_set(0, -1); }},
      {"CRC of X", -21,
       [] {
         slot_set(kXCurrent, kPartition - 1);
         nreg_set(0, 2);
       }},
      {"CRC table from 257", -28, [] { nreg_set(0, 257); }},
      {"CRC table into R at the end", -28,
       [] {
         nreg_set(0, 0);
         slot_set(kRCurrent, kPartition - 255);
       }},
      {"hex number pairs", -26,
       [] {
         slot_set(kXCurrent, kPartition - 3);
         nreg_set(1, 2);
       }},
      {"ring at Z", -25, [] { slot_set(kZCurrent, kPartition - 511); }},
      {"ring copy into X", -18,
       [] {
         // Four bytes are to be copied where three fit.
         slot_set(kXCurrent, kPartition - 3);
         nreg_set(0, 4);
       }},
      {"escape into X", -19,
       [] {
         // Each of these two control bytes takes three bytes once escaped, so the room needed
         // depends on the data and not on the count alone.
         std::memcpy(mem(1280), "\x01\x02", 2);
         nreg_set(11, 2);
         slot_set(kXCurrent, kPartition - 5);  // 6 bytes needed
       }},
      {"unescape from X", -24,
       [] {
         nreg_set(10, 9);
         slot_set(kXCurrent, kPartition - 8);
       }},
      {"hex byte into X", -20, [] { slot_set(kXCurrent, kPartition - 1); }},
      {"read until, count", -23, [] { nreg_set(1, 1 << 20); }},
      {"read until, terminator list without its end", -23,
       [] {
         // Bit 4 of STATUS turns on the terminator list at Z. The count of 1 is harmless, so the
         // refusal must come from the list: it is filled with 1 up to the partition's last byte
         // and has no 0xFF to end it.
         page().status = 0x10;
         nreg_set(1, 1);
         std::memset(mem(kPartition - 10), 1, 10);
         slot_set(kZCurrent, kPartition - 10);
       }},
      {"read length into X", -10,
       [] {
         page().length = 9;
         slot_set(kXCurrent, kPartition - 8);
       }},
      {"read block into X", -7, [] { slot_set(kXCurrent, kPartition - 256); }},
      {"send from X", -5,
       [] {
         page().length = 0;  // 256 bytes
         slot_set(kXCurrent, kPartition - 255);
       }},
      {"header without a control block", -9, [] { nreg_set(24, kPartition); }},
      {"line write position outside the line", 15, [] { slot_set(kRCurrent, 1024 + 162); }},
      {"line write position before the line", 15, [] { slot_set(kRCurrent, 1023); }},
      {"input pointer, load", 21, [&] { set16(wpc::kInputPtr, block_beyond); }},
      {"merge data pointer while fields may come", 21,
       [&] {
         // The common setup leaves 131 here, the state without merge data; with 0 the load may
         // take field text through the clipboard pointer, so that pointer has to be checked too.
         set8(wpc::kMergeState, 0);
         set16(wpc::kClipPtr, block_beyond);
       }},
      {"output pointer, store", 22, [&] { set16(wpc::kOutputPtr, block_beyond); }},
      {"output pointer, store plain", 23, [&] { set16(wpc::kOutputPtr, block_beyond); }},
      {"output pointer, back", 20, [&] { set16(wpc::kOutputPtr, block_beyond); }},
      {"push-back pointer, search", 19, [&] { set16(wpc::kPushBackPtr, block_beyond); }},
      {"a print line running into the partition's end", -13,
       [] {
         // No line end stands among these 20 bytes, so a search for one would run past the
         // partition.
         std::memset(mem(kPartition - 20), 0xC1, 20);
         slot_set(kRCurrent, kPartition - 20);
       }},
      {"print control block", -16, [] { nreg_set(24, kPartition - 3000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one partition, and each leaves its bad value behind. Everything they change
    // in the control block is therefore put back before the next one, beginning with the block's
    // own address in register 24.
    nreg_set(24, kControl);
    set16(wpc::kInputPtr, kInput + kLast);
    set16(wpc::kOutputPtr, kOutput);
    set16(wpc::kPushBackPtr, kPushBack + kLast);
    set16(wpc::kClipPtr, kClip);
    set16(wpc::kSavedInputPtr, kInput);
    set16(wpc::kEndPosition, kClip + 10);
    set16(wpc::kClipStart, kClip);
    set8(wpc::kInputChannel, 1);
    set8(wpc::kMergeChannel, 0);
    set8(wpc::kMergeState, 131);
    interp::core::init_work_areas();
    // Runs after the defaults, which would overwrite its bad value, and before the snapshot, so
    // that its own changes do not count as the function's.
    c.prepare();
    page().flag[0] = static_cast<std::uint8_t>(c.f);
    auto before = snapshot();
    ASSERT_EQ(call(c.f), kError6);
    auto after = snapshot();
    // The error report's own four bytes are masked by copying their old values into the new image.
    for (const int reported : {20, 48, 51, 91}) after[static_cast<std::size_t>(reported)] = before[static_cast<std::size_t>(reported)];
    for (std::size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], before[i]) << "byte " << i;
    // The files stay open across the cases, so a block written by one case would also fail those
    // after it; the first failure names the culprit.
    for (const char* file : {"new", "spill", "clip"}) EXPECT_EQ(host_file(file), "") << file;
  }
}

// A stream's block may overlap the control block: a byte stored there can
// move another pointer out of the partition halfway through a function.
TEST_F(WpMachineTest, APointerMovedOutByAStoredByteIsError6) {
  // A pointer is stored low byte first, so 0xC1 in its second byte makes the input pointer at
  // least 0xC100, or 49408.
  books({{.name = "OLD", .content = std::string(2048, '\xc1')}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(2, "NEW", true), 0);
  ASSERT_EQ(open(4, "CLIP", true), 0);
  // The copy to the clipboard stores its first byte, 0xC1, over the input
  // pointer's high byte; the next read must not go through it.
  set16(wpc::kOutputPtr, kControl + wpc::kInputPtr.offset + 1);
  // Only the error is checked here: a byte has already been stored when the pointer goes bad, so
  // the partition cannot be unchanged.
  ASSERT_EQ(call(12), kError6);
}

TEST_F(WpMachineTest, AControlBlockEndingAtThePartitionsEndIsUsed) {
  // The block takes 3327 bytes, so its last byte is the partition's last. One byte higher is the
  // first refused case of the table above.
  nreg_set(24, kPartition - 3327);
  slot_set(kZCurrent, 1280);
  *mem(1280) = 141;
  // 141 is a line end, so a STATUS of 1 shows that the function did its work and was not merely
  // let through.
  ASSERT_EQ(call(16), "");
  EXPECT_EQ(page().status, 1);
}

}  // namespace
