// Where a run-time error of an instruction is reported: BYTE is the offset of
// the program counter when the error is raised. Handlers read their inline
// operands by advancing it, so an error raised after the operands names the
// byte after them; an error raised before any operand is read names the byte
// after the opcode; an opcode that cannot run names its own byte.
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using spinetest::g_segments;
using spinetest::SpineTest;

class ErrorLocationTest : public SpineTest {};

// Code given as hex bytes, placed at offset `at` behind NOPs.
std::array<std::uint8_t, 256> code_of(const std::string& hex, int at) {
  std::array<std::uint8_t, 256> code{};
  for (int i = 0; i < at; ++i) code[static_cast<std::size_t>(i)] = 0xCB;
  std::istringstream in(hex);
  unsigned byte = 0;
  std::size_t i = static_cast<std::size_t>(at);
  while (in >> std::hex >> byte) code.at(i++) = static_cast<std::uint8_t>(byte);
  return code;
}

void stack_full() { g_machine.sp = kStackCells; }
void gosub_full() { g_machine.gsp = kGosubEntries; }
void range_pages() { g_proc.range_check_pages = true; }
// The last bytes of the partition all continue a field.
void open_field_at_end() {
  std::memset(part() + g_machine.part_size - 16, 0x80, 16);
  slot_set(2, static_cast<std::uint16_t>(g_machine.part_size - 16));
}

// The 8-byte inline number 3071: from the R buffer's start to the last byte
// of the partition, where a 2-byte field does not fit.
constexpr const char* kToLastByte = "96 00 16 00 00 00 00 00 00 0B FF";

TEST_F(ErrorLocationTest, EveryErrorOfAnInstructionNamesTheByteAfterWhatItRead) {
  struct Case {
    const char* what;
    std::string code;
    std::function<void()> setup;
    const char* error;
    int byte;
    int at = 0;
  };
  const Case cases[] = {
      // No operands: the byte after the opcode.
      {"literal, stack full", "05", stack_full, "Arithmetic stack overflow", 0x01},
      {"N store, stack empty", "60", nullptr, "Arithmetic stack underflow", 0x01},
      {"N[] subscript", "3F 01 92 5F", nullptr, "N register subscript error - 64", 0x04},
      {"N[]= subscript", "05 3F 01 92 7F", nullptr, "N register subscript error - 64", 0x05},
      {"G[] subscript", "3F 5B", nullptr, "G register subscript error - 63", 0x02},
      {"G[]= one cell", "05 7B", nullptr, "Arithmetic stack underflow", 0x02},
      {"NEG, stack empty", "91", nullptr, "Arithmetic stack underflow", 0x01},
      {"+, one cell", "05 92", nullptr, "Arithmetic stack underflow", 0x02},
      {"* overflow", "96 00 16 40 00 00 00 00 00 00 00 04 94", nullptr, "Numeric overflow", 0x0D},
      {"IF, stack empty", "98 05", nullptr, "Arithmetic stack underflow", 0x01},
      {"LOAD, stack empty", "8C", nullptr, "Arithmetic stack underflow", 0x01},
      {"LOAD, no program", "3F 8C", nullptr, "No such program 00-05-063-00", 0x02},
      {"GOSUB, stack full", "05 8D", gosub_full, "GOSUB STACK overflow", 0x02},
      {"RETURN, stack empty", "8E", nullptr, "GOSUB STACK underflow", 0x01},
      {".NEXT, no segment", "8F", nullptr, "No such program 00-05-001-01", 0x01},
      {"ESC, vector disarmed", "8B", [] { page().esc = 4; }, "No WHEN (ESC,CAN,ERR) vector", 0x01},
      {"CANCEL, vector disarmed", "E2", [] { page().can = 4; }, "No WHEN (ESC,CAN,ERR) vector",
       0x01},
      {"DELAY, stack empty", "C7", nullptr, "Arithmetic stack underflow", 0x01},
      // One operand byte: the byte after it.
      {"SYSVAR, stack full", "88 37", stack_full, "Arithmetic stack overflow", 0x02},
      {"LET, stack empty", "CE 37", nullptr, "Arithmetic stack underflow", 0x02},
      {"LET page past the partition", "10 CE 03", nullptr,
       "Tried to set buffer pointer out of bounds, to hex 10", 0x03},
      {"LET page 15 with KWE_RANGE", "0F CE 03", range_pages,
       "Tried to set buffer pointer out of bounds, to hex 0F", 0x03},
      {"LET offset on the limit page with KWE_RANGE", "10 CE 11 01 CE 10", range_pages,
       "Tried to set buffer pointer out of bounds, to hex 10", 0x06},
      {"INIT bad slot", "B7 01", nullptr, "Invalid pointer in IL instruction - hex 01", 0x02},
      {"SET bad slot", "B6 01", nullptr, "Invalid pointer in IL instruction - hex 01", 0x02},
      {"SKIP, stack empty", "BC 02", nullptr, "Arithmetic stack underflow", 0x02},
      {"SKIP bad code", "05 BC 01", nullptr, "Invalid pointer in IL instruction - hex 01", 0x03},
      {"SKIP A bad code", "05 BD 01", nullptr, "Invalid pointer in IL instruction - hex 01", 0x03},
      {"SKIP A past the partition", "01 BD 02", open_field_at_end, "Buffer Overflow", 0x03},
      {"WHEN GO TO bad kind", "DA 04 05", nullptr, "Invalid byte in IL for WHEN command", 0x02},
      {"WHEN LOAD bad kind", "05 DB 00", nullptr, "Invalid byte in IL for WHEN command", 0x03},
      {"WHEN LOAD, stack empty", "DB 01", nullptr, "Arithmetic stack underflow", 0x02},
      // Width and address mode: the byte after both.
      {"FIELD bad width", "96 08 02", nullptr, "Invalid byte in IL for FIELD command", 0x03},
      {"FIELD index, stack empty", "96 06 82", nullptr, "Arithmetic stack underflow", 0x03},
      {"FIELD bad mode", "96 06 1A", nullptr, "Invalid pointer in IL instruction - hex 1A", 0x03},
      {"FIELD past the partition", std::string(kToLastByte) + " 96 06 82", nullptr,
       "Buffer Overflow", 0x0E},
      {"FIELD, stack full", "96 06 02", stack_full, "Arithmetic stack overflow", 0x03},
      {"FIELD literal off the segment", "96 06 16 00", nullptr,
       "Invalid byte in IL for FIELD command", 0xFF, 0xFC},
      {"FIELD literal, stack full", "96 06 16 00 80", stack_full, "Arithmetic stack overflow",
       0x05},
      {"FIELD= bad width", "05 97 08 02", nullptr, "Invalid byte in IL for FIELD command", 0x04},
      {"FIELD=, stack empty", "97 06 02", nullptr, "Arithmetic stack underflow", 0x03},
      {"FIELD= literal", "05 97 06 16", nullptr, "Invalid pointer in IL instruction - hex 16",
       0x04},
      {"FIELD= past the partition", "05 " + std::string(kToLastByte) + " 97 06 82", nullptr,
       "Buffer Overflow", 0x0F},
      {"FIELD= out of range", "B7 02 96 06 16 00 80 97 07 02", nullptr, "Numeric overflow",
       0x0A},
      // Branch operands: the byte after the operand read.
      {"GO TO long, no segment", "9C 01 00 09", nullptr, "No such program 00-05-001-09", 0x04},
      {"GOS short, stack full", "9D 05", gosub_full, "GOSUB STACK overflow", 0x02},
      {"GOS long, stack full", "9D 01 00 00", gosub_full, "GOSUB STACK overflow", 0x04},
      {"GOS long, no segment", "9D 01 00 09", nullptr, "No such program 00-05-001-09", 0x04},
      // ON GO TO: after the count, or after the whole table once taken.
      {"ON GO TO table off the segment", "E1 03 00 00", nullptr,
       "Invalid byte in IL for ON GO TO command", 0xFE, 0xFC},
      {"ON GO TO, stack empty", "E1 01 00 00", nullptr, "Arithmetic stack underflow", 0x02},
      {"ON GO TO, no segment", "00 E1 02 00 05 00 07", nullptr, "No such program 00-05-001-05",
       0x07},
      // Opcodes that cannot run: their own byte.
      {"illegal", "CB CB 8A", nullptr, "Illegal instruction - hex 8A", 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(seg_cache_alloc());  // no segment of the case before
    g_segments.clear();
    g_segments[{0, 5, 1, 0}] = code_of(c.code, c.at);
    g_machine.sp = 0;
    g_machine.gsp = 0;
    g_proc.range_check_pages = false;
    page().esc = page().can = 0;
    init_work_areas();
    if (c.setup) c.setup();
    run(0, 5, 1);
    EXPECT_EQ(last_error(), c.error);
    char location[64];
    std::snprintf(location, sizeof location, "PVOL 0 LIB 5 PROG 1 SEG 0x00 BYTE 0x%02X", c.byte);
    EXPECT_EQ(last_location(), location);
  }
}

}  // namespace
