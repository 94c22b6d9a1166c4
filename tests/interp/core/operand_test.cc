// Address-mode operands decoded from assembled instructions: the place each
// mode names, the index that persists in a buffer pointer, the order of two
// operands, and the bounds that keep every place inside the machine.
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using spinetest::SpineTest;

class OperandTest : public SpineTest {
 protected:
  // Assembles `line` as the first instruction of a new program and makes
  // its segment current; the operands start after the opcode byte.
  const std::uint8_t* at_operands(const std::string& line) {
    const int prog = ++programs_;
    load(".program " + std::to_string(prog) + "\n        " + line + "\n");
    if (!guarded([prog] { seg_load(0, 5, prog, 0); })) return nullptr;
    return code_start() + 1;
  }

  int programs_ = 0;

  int rp() const { return slot_get(2); }
};

// Every mode names its place; an index is added to buffers and alpha
// registers and popped but not added for the work buffer and literals.
TEST_F(OperandTest, EveryModeNamesItsPlace) {
  struct Case {
    const char* operand;
    long index;  // pushed when the operand carries "[]"
    long place;  // partition offset; -1 work buffer; -2 the literal in the code
  } cases[] = {
      {"R", 0, 1024},    {"Z[]", 1, 1281},   {"X[]", 2, 1538},   {"Y[]", 3, 1795},
      {"W[]", 4, 2052},  {"S[]", 5, 2821},   {"T[]", 6, 3078},   {"U[]", 7, 3335},
      {"V[]", -8, 3576}, {"DATE", 0, 746},   {"KEY[]", 1, 765},  {"A[]", 2, 786},
      {"A1", 0, 824},    {"A2", 0, 844},     {"B", 0, 864},      {"B1", 0, 904},
      {"B2", 0, 924},    {"C", 0, 944},      {"C1", 0, 984},     {"C2[]", 19, 1023},
      {"D", 0, 3840},    {"D1", 0, 3880},    {"D2", 0, 3900},    {"E", 0, 3920},
      {"E1", 0, 3960},   {"E2[]", 116, 4096}, {"WORK[]", 99, -1}, {"\"AB\"", 0, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operand);
    init_work_areas();
    stack_clear();
    const std::uint8_t* pc = at_operands(std::string("DISPLAY ") + c.operand);
    ASSERT_NE(pc, nullptr);
    const bool indexed = std::strstr(c.operand, "[]") != nullptr;
    if (indexed) stack_push(c.index);
    Operand op;
    const std::uint8_t* next = nullptr;
    ASSERT_TRUE(guarded([&] { next = il_operand(pc, &op); }));
    EXPECT_EQ(stack_depth(), 0);
    if (c.place == -1) {
      EXPECT_EQ(op.addr, g_machine.work_buffer);
      EXPECT_EQ(next, pc + 1);
    } else if (c.place == -2) {
      EXPECT_TRUE(op.literal);
      EXPECT_EQ(op.addr, pc + 1);
      EXPECT_EQ(op.room, 2u);
      EXPECT_EQ(next, pc + 3);
      EXPECT_EQ(operand_hibit_len(op), 2);
    } else {
      EXPECT_EQ(op.addr, part() + c.place);
      EXPECT_EQ(op.room, static_cast<std::size_t>(4096 - c.place));
      EXPECT_EQ(next, pc + 1);
    }
  }
}

// An index moves the buffer's pointer for good; alpha registers have none.
TEST_F(OperandTest, AnIndexPersistsInTheBufferPointer) {
  const std::uint8_t* pc = at_operands("STR= R[], R");
  ASSERT_NE(pc, nullptr);
  Operand first, second;
  stack_push(3);
  ASSERT_TRUE(guarded([&] {
    const std::uint8_t* next = il_operand(pc, &first);
    il_operand(next, &second);
  }));
  EXPECT_EQ(first.addr, part() + 1027);
  EXPECT_EQ(second.addr, part() + 1027);  // R after R(3): three bytes on
  EXPECT_EQ(rp(), 1027);

  // A negative index moves back; the alpha slot bytes never change.
  pc = at_operands("STR= R[], A[]");
  stack_push(5);
  stack_push(-2);
  ASSERT_TRUE(guarded([&] { il_operand_pair(pc, &first, &second); }));
  EXPECT_EQ(first.addr, part() + 1025);
  EXPECT_EQ(second.addr, part() + 789);
  EXPECT_EQ(rp(), 1025);
  EXPECT_EQ(slot_get(28), 784);
}

// Of two operands the first's index is on top of the stack; both places come
// from the pointers as they were, and the first operand's place is stored
// last, so it wins when both name one buffer.
TEST_F(OperandTest, TwoOperandsTakeTheirIndexesInOrderAndTheTargetIsStoredLast) {
  const std::uint8_t* pc = at_operands("MOVE Z[], X[]");
  ASSERT_NE(pc, nullptr);
  stack_push(7);  // X's index
  stack_push(2);  // Z's index, on top
  Operand target, source;
  const std::uint8_t* next = nullptr;
  ASSERT_TRUE(guarded([&] { next = il_operand_pair(pc, &target, &source); }));
  EXPECT_EQ(next, pc + 2);
  EXPECT_EQ(target.addr, part() + 1282);
  EXPECT_EQ(source.addr, part() + 1543);
  EXPECT_EQ(slot_get(6), 1282);
  EXPECT_EQ(slot_get(10), 1543);

  pc = at_operands("MOVE R, R[]");
  init_work_areas();
  stack_push(1);
  ASSERT_TRUE(guarded([&] { il_operand_pair(pc, &target, &source); }));
  EXPECT_EQ(target.addr, part() + 1024);
  EXPECT_EQ(source.addr, part() + 1025);
  EXPECT_EQ(rp(), 1024);
}

TEST_F(OperandTest, ModesOutsideTheTableAreError21WithTheMode) {
  for (int byte : {0, 1, 3, 20, 23, 25, 45, 47, 48, 69, 71, 115, 125, 127, 0x81, 0xFF}) {
    SCOPED_TRACE(byte);
    const std::uint8_t* pc = at_operands(".byte 0xC0, " + std::to_string(byte));
    ASSERT_NE(pc, nullptr);
    stack_clear();
    if ((byte & 0x80) != 0) stack_push(0);
    Operand op;
    EXPECT_FALSE(guarded([&] { il_operand(pc, &op); }));
    char text[64];
    std::snprintf(text, sizeof text, "Invalid pointer in IL instruction - hex %02X", byte & 0x7F);
    EXPECT_EQ(last_error(), text);
  }
}

// Places below the partition or past its end are refused before anything is
// stored; the end itself is a place where nothing fits.
TEST_F(OperandTest, PlacesOutsideThePartitionAreError6AndThePointerStays) {
  struct Case {
    const char* operand;
    long index;
    bool ok;
  } cases[] = {
      {"R[]", -1024, true},   // partition byte 0
      {"R[]", -1025, false},  // one below it
      {"R[]", 3072, true},    // the end
      {"R[]", 3073, false},
      {"E2[]", 117, false},
      {"DATE[]", -747, false},
      {"V[]", 2147483647, false},
      {"V[]", -2147483647 - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operand) + " " + std::to_string(c.index));
    init_work_areas();
    const std::uint8_t* pc = at_operands(std::string("DISPLAY ") + c.operand);
    ASSERT_NE(pc, nullptr);
    stack_push(c.index);
    Operand op;
    const std::uint16_t before = slot_get(124);
    const bool ok = guarded([&] { il_operand(pc, &op); });
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_EQ(last_error(), "Buffer Overflow");
      EXPECT_EQ(slot_get(2), 1024);
      EXPECT_EQ(slot_get(124), before);
    }
  }
  // At the end nothing can be read.
  init_work_areas();
  const std::uint8_t* pc = at_operands("DISPLAY R[]");
  stack_push(3072);
  Operand op;
  ASSERT_TRUE(guarded([&] { il_operand(pc, &op); }));
  EXPECT_EQ(op.room, 0u);
  EXPECT_FALSE(guarded([&] { operand_need(op, 1); }));
  EXPECT_FALSE(guarded([&] { operand_hibit_len(op); }));
}

// A pointer that already lies beyond the partition (moved there without a
// check, or stored by the IL monitor) is refused with error 22 and its page
// when an operand uses it; an index that leaves the partition is error 6.
TEST_F(OperandTest, APointerBeyondThePartitionIsRefusedWhenUsed) {
  const std::uint8_t* pc = at_operands("DISPLAY U");
  ASSERT_NE(pc, nullptr);
  slot_set(120, 4097);
  Operand op;
  EXPECT_FALSE(guarded([&] { il_operand(pc, &op); }));
  EXPECT_EQ(last_error(), "Tried to set buffer pointer out of bounds, to hex 10");
  EXPECT_EQ(slot_get(120), 4097);
  slot_set(120, 4096);  // the end of the partition is a place
  EXPECT_TRUE(guarded([&] { il_operand(pc, &op); }));
  pc = at_operands("DISPLAY U[]");
  ASSERT_NE(pc, nullptr);
  stack_push(1);
  EXPECT_FALSE(guarded([&] { il_operand(pc, &op); }));
  EXPECT_EQ(last_error(), "Buffer Overflow");
}

// Reads stay inside the area of the place: a string is measured only up to
// the end of the partition or of the literal.
TEST_F(OperandTest, StringsAreMeasuredInsideTheirArea) {
  const std::uint8_t* pc = at_operands("DISPLAY V[]");
  ASSERT_NE(pc, nullptr);
  std::memset(part() + 4090, 0xC1, 6);  // no last byte before the end
  stack_push(506);
  Operand op;
  ASSERT_TRUE(guarded([&] { il_operand(pc, &op); }));
  EXPECT_EQ(op.addr, part() + 4090);
  EXPECT_FALSE(guarded([&] { operand_hibit_len(op); }));
  EXPECT_EQ(last_error(), "Buffer Overflow");
  part()[4095] = 0x41;
  int length = 0;
  EXPECT_TRUE(guarded([&] { length = operand_hibit_len(op); }));
  EXPECT_EQ(length, 6);
  EXPECT_TRUE(guarded([&] { operand_need(op, 6); }));
  EXPECT_FALSE(guarded([&] { operand_need(op, 7); }));

  // The work buffer holds its full size.
  pc = at_operands("DISPLAY WORK");
  ASSERT_TRUE(guarded([&] { il_operand(pc, &op); }));
  EXPECT_TRUE(guarded([&] { operand_need(op, kWorkBufferBytes); }));
  EXPECT_FALSE(guarded([&] { operand_need(op, kWorkBufferBytes + 1); }));
}

// A literal must end inside its segment: one that runs into the end of the
// code is error 21, never read beyond it. A literal of raw bytes likewise.
TEST_F(OperandTest, ALiteralThatRunsOffItsSegmentIsError21) {
  std::string text = ".program 1\n        .byte ";
  for (int i = 0; i < 253; ++i) text += "0xCB, ";
  text += "0xC0, 22, 0xC1\n";  // DISPLAY "A... at 253, the string at 255
  load(text);
  ASSERT_TRUE(guarded([] { seg_load(0, 5, 1, 0); }));
  const std::uint8_t* pc = code_start() + 254;
  Operand op;
  EXPECT_FALSE(guarded([&] { il_operand(pc, &op); }));
  EXPECT_EQ(last_error(), "Invalid pointer in IL instruction - hex 16");
  EXPECT_FALSE(guarded([&] { il_operand(pc, &op, 2); }));
  const std::uint8_t* next = nullptr;
  EXPECT_TRUE(guarded([&] { next = il_operand(pc, &op, 1); }));
  EXPECT_EQ(next, code_start() + 256);
  EXPECT_EQ(op.room, 1u);
}

// Writes through a literal place are refused: code is never written.
TEST_F(OperandTest, ALiteralPlaceCannotBeWritten) {
  const std::uint8_t* pc = at_operands("DISPLAY \"XYZ\"");
  ASSERT_NE(pc, nullptr);
  Operand op;
  ASSERT_TRUE(guarded([&] { il_operand(pc, &op); }));
  EXPECT_FALSE(guarded([&] { buf_bounds_check(op.addr, 1); }));
  EXPECT_EQ(last_error(), "Buffer Overflow");
}

}  // namespace
