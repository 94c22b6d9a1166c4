// The user page layout and the primitives on the machine state.
#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/syserr.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using spinetest::SpineTest;

class MachineTest : public SpineTest {};

// Fixes the byte layout of the page: N5 fills bytes 296 to 303, so N0 starts at 256. The expected
// numbers assume a little-endian host.
TEST_F(MachineTest, RegistersLandAtTheirUserPageBytes) {
  nreg_set(5, 0x0102030405060708);
  page().rec = 0x1112;
  page().rem = -2;
  const char* key = "KEYNAME";
  buf_store_string(page().key, -1, reinterpret_cast<const std::uint8_t*>(key), -1, 0);
  str_to_hibit("AB", page().a, 40);
  const std::uint8_t* raw = part();
  // Numbers in host (little-endian) order.
  EXPECT_EQ(raw[296], 0x08);
  EXPECT_EQ(raw[303], 0x01);
  EXPECT_EQ(raw[464], 0x12);
  EXPECT_EQ(raw[465], 0x11);
  EXPECT_EQ(raw[496], 0xFE);
  EXPECT_EQ(raw[503], 0xFF);
  EXPECT_EQ(raw[764], 'K' | 0x80);
  EXPECT_EQ(raw[770], 'E');  // last byte of a high-bit string has bit 7 clear
  EXPECT_EQ(raw[784], 'A' | 0x80);
  EXPECT_EQ(raw[785], 'B');
  // The length comes from storing the seven characters of the key; str_to_hibit, called later with
  // two characters, does not change it.
  EXPECT_EQ(page().length, 7);
}

// A slot is a two-byte offset into the partition, low byte first: slot 24 holds 746, or 0x2EA, as
// 0xEA then 0x02.
TEST_F(MachineTest, WorkAreasPointEveryBufferAtItsPageAndEveryAlphaSlotAtItsRegister) {
  const struct {
    int slot;
    int offset;
  } expected[] = {{0, 1024}, {2, 1024}, {6, 1280}, {10, 1536}, {14, 1792}, {18, 2048},
                  {70, 2816}, {116, 3072}, {120, 3328}, {124, 3584}, {24, 746}, {26, 764},
                  {28, 784}, {44, 1004}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.slot);
    EXPECT_EQ(part()[e.slot], e.offset & 0xFF);
    EXPECT_EQ(part()[e.slot + 1], e.offset >> 8);
  }
}

// Fields are stored high byte first, unlike the registers, so the first byte shows the sign: 32767
// starts with 0x7F and -32768 with 0x80. With privg set the range check is skipped and 300, which
// is 0x12C, is cut to its low byte 0x2C.
TEST_F(MachineTest, NumStoreChecksTheSignedRangeOfItsWidth) {
  struct Case {
    int width;
    std::int64_t value;
    int privg;
    bool stored;
    std::uint8_t first_byte;
  } cases[] = {
      {1, 127, 0, true, 0x7F},       {1, -128, 0, true, 0x80},   {1, 128, 0, false, 0},
      {1, -129, 0, false, 0},        {1, 300, 2, true, 0x2C},    {2, 32767, 0, true, 0x7F},
      {2, -32768, 0, true, 0x80},    {2, 32768, 0, false, 0},    {4, 0x7FFFFFFF, 0, true, 0x7F},
      {4, 0x80000000LL, 0, false, 0}, {7, -(1LL << 55), 0, true, 0x80},
      {7, 1LL << 55, 0, false, 0},   {8, INT64_MIN, 0, true, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " bytes, " + std::to_string(c.value));
    page().privg = static_cast<std::uint8_t>(c.privg);
    std::uint8_t* field = page().buf_r;
    // Cleared for each row, because the rows share one field and a byte left by the previous row
    // would look like a write by a refused store.
    std::memset(field, 0, 8);
    const bool completed = guarded([&] { num_store(c.width, field, c.value); });
    EXPECT_EQ(completed, c.stored);
    EXPECT_EQ(field[0], c.first_byte);  // nothing written on error 5
    if (!completed) {
      EXPECT_EQ(last_error(), "Numeric overflow");
    } else {
      // The privileged row cannot read back 300. The byte 0x2C has its top bit clear and loads as
      // 44.
      EXPECT_EQ(num_load64(c.width, field), c.privg != 0 ? 0x2C : c.value);
    }
  }
}

TEST_F(MachineTest, NoRangeCheckFlagLetsAPushedUserNumberIntoAByte) {
  page().no_range_check = 1;  // set by the push of USER
  ASSERT_TRUE(guarded([&] { num_store(1, page().buf_r, 300); }));
  EXPECT_EQ(page().buf_r[0], 0x2C);
}

// The three-byte load takes 0xFE 0x80 0x00 and fills the upper five bytes with the sign, giving
// 0xFFFFFFFFFFFE8000.
TEST_F(MachineTest, NumLoadSignExtendsFromTheFieldsTopBit) {
  const std::uint8_t field[] = {0xFF, 0xFE, 0x80, 0x00};
  std::memcpy(page().buf_z, field, sizeof field);
  EXPECT_EQ(num_load64(2, page().buf_z), -2);
  EXPECT_EQ(num_load64(1, page().buf_z + 2), -128);
  EXPECT_EQ(num_load64(3, page().buf_z + 1), static_cast<std::int64_t>(0xFFFFFFFFFFFE8000));
}

TEST_F(MachineTest, LoadsAndStoresOutsideThePartitionAreBufferOverflow) {
  // A load running past the end of the partition.
  EXPECT_FALSE(guarded([&] { (void)num_load64(8, part() + kUserPageBytes - 4); }));
  EXPECT_EQ(last_error(), "Buffer Overflow");
  // A negative index: below the partition.
  EXPECT_FALSE(guarded([&] { buf_bounds_check(part() - 1, 1); }));
  // A string store that would cross the end is refused before any byte moves.
  std::uint8_t* near_end = part() + kUserPageBytes - 2;
  // A marker that the first stored byte would replace: only two bytes remain for six characters,
  // so it survives only if the whole length is checked before copying.
  near_end[0] = near_end[1] = 0x55;
  const char* text = "LONGER";
  EXPECT_FALSE(guarded([&] {
    buf_store_string(near_end, -1, reinterpret_cast<const std::uint8_t*>(text), -1, 0);
  }));
  EXPECT_EQ(near_end[0], 0x55);
}

// A two-byte store at 2303 touches 2304, the first byte of the table. With the high byte first,
// the value 1 puts its low byte there, which is how the privileged store is seen to have happened.
TEST_F(MachineTest, StoresMayNotCrossIntoTheOpenFileTableWithoutPrivilege) {
  std::uint8_t* at = part() + 2303;
  EXPECT_FALSE(guarded([&] { num_store_advance(2, at, -1, 1); }));
  EXPECT_EQ(last_error(), "Buffer Overflow");
  page().privg = 1;
  EXPECT_TRUE(guarded([&] { num_store_advance(2, at, -1, 1); }));
  EXPECT_EQ(part()[2304], 1);
  // Ending exactly at the table does not cross it.
  page().privg = 0;
  EXPECT_TRUE(guarded([&] { num_store_advance(2, part() + 2302, -1, 1); }));
}

// The slot starts at 0x04FA, and adding 10 gives 0x0504. Without the carry the pointer would fall
// back to the start of page 4.
TEST_F(MachineTest, BufferAdvanceCarriesIntoThePageByte) {
  slot_set(2, 4 * 256 + 250);
  buf_advance(Buffer::kR, 10);
  EXPECT_EQ(part()[2], 4);
  EXPECT_EQ(part()[3], 5);
  // Back to the page start of the page it is in now.
  EXPECT_EQ(buf_rewind_page(2), part() + 5 * 256);
  // 3 is the high byte of the pointer in slot 2, not a slot of its own, so the result is null.
  EXPECT_EQ(buf_rewind_page(3), nullptr);
}

// A field ends at its first byte with bit 7 clear: the first takes two bytes and the second three,
// so skipping two lands on 'F' at r + 5. The mark outlives the rewind, which lets buf_back return
// there.
TEST_F(MachineTest, MarkBackAndSkipFieldsMoveThePointers) {
  std::uint8_t* r = page().buf_r;
  const std::uint8_t fields[] = {'A' | 0x80, 'B', 'C' | 0x80, 'D' | 0x80, 'E', 'F'};
  std::memcpy(r, fields, sizeof fields);
  buf_skip_fields(Buffer::kR, 2);
  EXPECT_EQ(buf_current(Buffer::kR), r + 5);
  buf_mark(Buffer::kR);
  buf_rewind(Buffer::kR);
  EXPECT_EQ(buf_current(Buffer::kR), r);
  buf_back(Buffer::kR);
  EXPECT_EQ(buf_current(Buffer::kR), r + 5);
}

// Comparing raw bytes would be wrong, since the last character lacks bit 7: "B" is 0x42 and "AZZ"
// starts with 0xC1, yet "B" must sort higher. Only the sign of the result counts.
TEST_F(MachineTest, HighBitComparisonOrdersByCharacterAndPrefix) {
  auto hb = [](const char* s, std::uint8_t* out) { str_to_hibit(s, out, 20); };
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {{"AB", "ABC", -1}, {"ABD", "ABC", 1}, {"ABC", "ABC", 0}, {"B", "AZZ", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    std::uint8_t a[20], b[20];
    hb(c.a, a);
    hb(c.b, b);
    const int r = hibit_cmp(a, b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

// str_to_hibit cuts at the given limit and clears bit 7 on the last character it keeps, so "HEL"
// ends properly. An empty string returns 0 but still writes a zero byte.
TEST_F(MachineTest, HighBitStringsConvertBothWays) {
  std::uint8_t hb[8];
  EXPECT_EQ(str_to_hibit("HELLO", hb, 3), 3);
  EXPECT_EQ(hibit_len(hb), 3);
  char text[8];
  hibit_to_str(hb, text, sizeof text);
  EXPECT_STREQ(text, "HEL");
  hibit_to_str(hb, text, 2);  // size-1 characters at most
  EXPECT_STREQ(text, "H");
  EXPECT_EQ(str_to_hibit("", hb, 3), 0);
  EXPECT_EQ(hb[0], 0);
}

// The pointer moves by one although the length is 0, so a following store does not overwrite the
// zero byte.
TEST_F(MachineTest, StoringAnEmptyStringWritesOneZeroAndAdvancesByOne) {
  const char* empty = "";
  buf_store_string(buf_current(Buffer::kZ), 6, reinterpret_cast<const std::uint8_t*>(empty), -1,
                   0);
  EXPECT_EQ(page().buf_z[0], 0);
  EXPECT_EQ(page().length, 0);
  EXPECT_EQ(buf_current(Buffer::kZ), page().buf_z + 1);
}

// Negative numbers count back from 32: -1 is 31 and -32 is 0. The accepted range is therefore -32
// to 31.
TEST_F(MachineTest, FileNumbersMapNegativesAndRejectTheRest) {
  EXPECT_EQ(file_number_check(-1), 31);
  EXPECT_EQ(file_number_check(-32), 0);
  EXPECT_EQ(file_number_check(31), 31);
  EXPECT_FALSE(guarded([&] { (void)file_number_check(32); }));
  EXPECT_EQ(last_error(), "Invalid file number 32");
  EXPECT_FALSE(guarded([&] { (void)file_number_check(-33); }));
}

TEST_F(MachineTest, ArithmeticStackHoldsSixtyFourCells) {
  for (int i = 0; i < kStackCells; ++i) ASSERT_TRUE(guarded([&] { stack_push(i); }));
  EXPECT_FALSE(guarded([&] { stack_push(64); }));
  EXPECT_EQ(last_error(), "Arithmetic stack overflow");
  // A refused push leaves the depth and the cells as they were, which the pops then confirm in
  // reverse order.
  EXPECT_EQ(stack_depth(), kStackCells);
  for (int i = kStackCells - 1; i >= 0; --i) EXPECT_EQ(stack_pop(), i);
  EXPECT_FALSE(guarded([&] { (void)stack_pop(); }));
  EXPECT_EQ(last_error(), "Arithmetic stack underflow");
}

TEST_F(MachineTest, HighNumericRegistersLiveOutsideThePartition) {
  nreg_set(26, 42);
  nreg_set(63, -1);
  EXPECT_EQ(nreg_get(26), 42);
  EXPECT_EQ(nreg_get(63), -1);
  // Registers 0 to 25 are the ones kept in the page; setting 26 and 63 must not spill into them.
  for (int k = 0; k < 26; ++k) EXPECT_EQ(page().n[k], 0);
  // Each register gets a nonzero value, so that a cleared one can be told from one left alone.
  for (int k = 0; k <= 25; ++k) nreg_set(k, k + 1);
  clear_numerics();
  EXPECT_EQ(nreg_get(20), 0);
  EXPECT_EQ(nreg_get(21), 22);  // ZERO clears N0-N20 only
}

}  // namespace
