// Register and arithmetic opcodes run as assembled IL programs: the four
// operations at their edges, the signed IF compares, ON GO TO, subscripted
// registers, numbers in buffer fields and the no-range-check flag.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "interp/core/opcodes.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using spinetest::g_segments;
using spinetest::SpineTest;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSentinel = 0x5A5A5A5A;

std::string lit(std::int64_t v) { return "        FIELD 8 #" + std::to_string(v) + "\n"; }

class ArithTest : public SpineTest {
 protected:
  struct Outcome {
    std::string error;  // "" when the program ended without a report
    std::int64_t n0;
    std::int64_t rem;
  };

  // Runs program 1 of `body` followed by ESC, with N0 and REM preset to a
  // sentinel and an empty stack.
  Outcome run_body(const std::string& body) {
    g_segments.clear();
    EXPECT_TRUE(seg_cache_alloc());  // nothing cached from the last case
    load(".program 1\n" + body + "        ESC\n");
    page().n[0] = kSentinel;
    page().rem = kSentinel;
    g_machine.sp = 0;
    const std::size_t before = log().size();
    run(0, 5, 1);
    return {log().size() == before ? "" : last_error(), page().n[0], page().rem};
  }
};

TEST_F(ArithTest, FourOperationsAtTheirEdges) {
  struct Case {
    const char* name;
    std::int64_t a, b;
    const char* op;
    std::int64_t result;  // N0 when there is no error
    std::int64_t rem;     // REM afterwards
    const char* error;
  } cases[] = {
      {"+ wraps past the top", kMax, 1, "+", kMin, kSentinel, ""},
      {"+ of mixed signs", -5, 3, "+", -2, kSentinel, ""},
      {"- wraps past the bottom", kMin, 1, "-", kMax, kSentinel, ""},
      {"- of the minimum from 0 wraps to itself", 0, kMin, "-", kMin, kSentinel, ""},
      {"* of opposite signs", -3, 5, "*", -15, kSentinel, ""},
      {"* on the 16-bit path", 65535, 65535, "*", 4294836225, kSentinel, ""},
      {"* to exactly 2^63 wraps to the minimum", std::int64_t{1} << 32, std::int64_t{1} << 31,
       "*", kMin, kSentinel, ""},
      {"* past 64 bits", std::int64_t{1} << 62, 4, "*", kSentinel, kSentinel, "Numeric overflow"},
      {"* of two 2^32", std::int64_t{1} << 32, std::int64_t{1} << 32, "*", kSentinel, kSentinel,
       "Numeric overflow"},
      {"* negative past 64 bits", -(std::int64_t{1} << 40), std::int64_t{1} << 40, "*", kSentinel,
       kSentinel, "Numeric overflow"},
      {"/ by 0 pushes 0 and clears REM", 7, 0, "/", 0, 0, ""},
      {"/ exact clears an old REM", 6, 3, "/", 2, 0, ""},
      {"/ negative dividend", -7, 2, "/", -3, 1, ""},
      {"/ negative divisor", 7, -2, "/", -3, 1, ""},
      {"/ both negative", -7, -2, "/", 3, 1, ""},
      {"/ full width", kMax, 1000000007, "/", kMax / 1000000007, kMax % 1000000007, ""},
      {"/ minimum by -1 wraps", kMin, -1, "/", kMin, 0, ""},
      {"/ minimum by 10", kMin, 10, "/", -922337203685477580, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run_body(lit(c.a) + lit(c.b) + "        " + c.op + "\n        N=\n");
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.n0, c.result);
    EXPECT_EQ(o.rem, c.rem);
  }
}

TEST_F(ArithTest, NegateIsTwosComplementAndKeepsTheMinimum) {
  struct Case {
    std::int64_t a, result;
  } cases[] = {{5, -5}, {-5, 5}, {0, 0}, {kMax, kMin + 1}, {kMin, kMin}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    const Outcome o = run_body(lit(c.a) + "        NEG\n        N=\n");
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.n0, c.result);
  }
}

TEST_F(ArithTest, OperationsOnTooShortAStackUnderflow) {
  for (const char* op : {"+", "-", "*", "/", "NEG", "N=", "IF = x"}) {
    SCOPED_TRACE(op);
    const std::string body = std::string(op) == "NEG" || std::string(op) == "N="
                                 ? std::string("        ") + op + "\n"
                                 : "        1\n        " + std::string(op) + "\n";
    const Outcome o = run_body(body + "x:      NOP\n");
    EXPECT_EQ(o.error, "Arithmetic stack underflow");
  }
}

// Every IF compares the two values as signed numbers, also where their
// difference does not fit in 64 bits (2^62 against -2^62 wraps to a
// negative difference, yet 2^62 is the greater).
TEST_F(ArithTest, IfComparesSignedValues) {
  struct Case {
    std::int64_t a, b;
    const char* taken;  // for = # > <= < >= in that order
  } cases[] = {
      {1, 2, "010110"},
      {2, 1, "011001"},
      {2, 2, "100101"},
      {-1, 1, "010110"},
      {1, -1, "011001"},
      {-5, -3, "010110"},
      {-3, -3, "100101"},
      {std::int64_t{1} << 62, -(std::int64_t{1} << 62), "011001"},
      {-(std::int64_t{1} << 62), std::int64_t{1} << 62, "010110"},
      {kMin, kMax, "010110"},
      {kMax, kMin, "011001"},
      {kMin, kMin, "100101"},
  };
  const char* ops[] = {"=", "#", ">", "<=", "<", ">="};
  for (const Case& c : cases) {
    for (int i = 0; i < 6; ++i) {
      // The target once in the same segment (short form), once in the next
      // (long form, which changes segment when taken and skips three bytes
      // when not).
      for (bool far : {false, true}) {
        SCOPED_TRACE(std::to_string(c.a) + " IF " + ops[i] + " " + std::to_string(c.b) +
                     (far ? " (long)" : " (short)"));
        const std::string body = lit(c.a) + lit(c.b) + "        IF " + ops[i] +
                                 " yes\n        0\n        N=\n        ESC\n" +
                                 (far ? ".segment 1\n" : "") + "yes:    1\n        N=\n";
        const Outcome o = run_body(body);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.n0, c.taken[i] - '0');
        EXPECT_EQ(page().seg, far && c.taken[i] == '1' ? 1 : 0);
        EXPECT_EQ(stack_depth(), 0);
      }
    }
  }
}

TEST_F(ArithTest, OnGoToTakesTheEntryOfTheLowByte) {
  const std::string table = R"(        ON GO TO e0 e1 e2
        9
        N=
        ESC
e0:     0
        N=
        ESC
e1:     1
        N=
        ESC
.segment 1
e2:     2
        N=
)";
  struct Case {
    std::int64_t value;
    std::int64_t entry;  // 9: fell through past the table
    int segment;
  } cases[] = {{0, 0, 0},   {1, 1, 0},   {2, 2, 1},  {3, 9, 0},   {258, 2, 1},
               {256, 0, 0}, {-1, 9, 0}, {-254, 2, 1}, {kMin, 0, 0}, {255, 9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Outcome o = run_body(lit(c.value) + table);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.n0, c.entry);
    EXPECT_EQ(page().seg, c.segment);
    EXPECT_EQ(stack_depth(), 0);
  }
}

// An instruction whose inline bytes would run past the end of its segment
// is refused instead of being read from beyond the code; one that ends on
// the segment's last byte runs, and the code after it is the guard.
TEST_F(ArithTest, InlineOperandsMustEndInsideTheSegment) {
  struct Case {
    const char* name;
    int at;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"8-byte literal from byte 253", 250, {0x96, 0x00, 22},
       "Invalid byte in IL for FIELD command"},
      {"2-byte literal on bytes 254-255", 251, {0x96, 0x06, 22, 0xFF, 0xFE},
       "Illegal instruction - hex FE"},
      {"2-byte literal one byte over", 252, {0x96, 0x06, 22, 0xFF},
       "Invalid byte in IL for FIELD command"},
      {"ON GO TO table past the end", 200, {0x05, 0xE1, 40},
       "Invalid byte in IL for ON GO TO command"},
      {"ON GO TO table ending on byte 254", 250, {0x3F, 0xE1, 1, 0, 0, 0x8B}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 256> code{};
    code.fill(0xCB);  // NOP up to the instruction
    for (std::size_t i = 0; i < c.bytes.size(); ++i) code[c.at + i] = c.bytes[i];
    g_segments[{0, 5, 2, 0}] = code;
    ASSERT_TRUE(seg_cache_alloc());
    const std::size_t before = log().size();
    run(0, 5, 2);
    EXPECT_EQ(log().size() == before ? "" : last_error(), c.error);
    g_machine.sp = 0;
  }
}

TEST_F(ArithTest, SubscriptedRegisters) {
  for (int k = 26; k < 64; ++k) nreg_set(k, 1000 + k);
  page().n[5] = 55;
  struct Case {
    const char* name;
    std::string body;
    const char* error;
    std::int64_t n0;
  } cases[] = {
      {"N[63] reads the last register", lit(63) + "        N[]\n        N=\n", "", 1063},
      {"N[26] reads the first of the separate block", lit(26) + "        N[]\n        N=\n", "", 1026},
      {"N[] takes the low 32 bits of the index", lit((std::int64_t{1} << 32) + 5) + "        N[]\n        N=\n", "", 55},
      {"N[64] is out of range", lit(64) + "        N[]\n", "N register subscript error - 64", kSentinel},
      {"N[-1] is out of range", lit(-1) + "        N[]\n", "N register subscript error - -1", kSentinel},
      {"N[]= of 64 is out of range", "        7\n" + lit(64) + "        N[]=\n", "N register subscript error - 64", kSentinel},
      {"N[]= of 0 stores N0", "        7\n        0\n        N[]=\n", "", 7},
      {"G[10] is out of range", lit(10) + "        G[]\n", "G register subscript error - 10", kSentinel},
      {"G[-1] is out of range", lit(-1) + "        G[]\n", "G register subscript error - -1", kSentinel},
      {"G[]= of 10 is out of range", "        7\n" + lit(10) + "        G[]=\n", "G register subscript error - 10", kSentinel},
      {"G[]= needs two cells", "        1\n        G[]=\n", "Arithmetic stack underflow", kSentinel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run_body(c.body);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.n0, c.n0);
  }
  // N[]= of 26 lands in the separate block, not in the user page after N25.
  const std::int64_t n25 = page().n[25];
  const Outcome o = run_body("        FIELD 8 #4242\n        26\n        N[]=\n");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(nreg_get(26), 4242);
  EXPECT_EQ(page().n[25], n25);
  EXPECT_EQ(page().rec, 0);
}

TEST_F(ArithTest, RegistersRecRemAndZero) {
  for (int k = 0; k < 26; ++k) page().n[k] = 100 + k;
  const Outcome o = run_body(R"(
        N25
        REC=
        REC
        1
        +
        REM=
        ZERO
        REM
        N21
        +
        N24=
        REC=0
)");
  EXPECT_EQ(o.error, "");
  for (int k = 0; k <= 20; ++k) EXPECT_EQ(page().n[k], 0) << k;
  EXPECT_EQ(page().n[21], 121);
  EXPECT_EQ(page().rem, 126);
  EXPECT_EQ(page().n[24], 126 + 121);
  EXPECT_EQ(page().n[25], 125);
  EXPECT_EQ(page().rec, 0);
}

TEST_F(ArithTest, BufferFieldsAndInlineNumbers) {
  // A 2-byte field stored at RP, then read back after rewinding RP.
  Outcome o = run_body(lit(-300) + "        FIELD= 2 R\n");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(page().buf_r[0], 0xFE);
  EXPECT_EQ(page().buf_r[1], 0xD4);
  EXPECT_EQ(slot_get(2), 1024 + 2);
  slot_set(2, 1024);
  o = run_body("        FIELD 2 R\n        N=\n");
  EXPECT_EQ(o.n0, -300);
  EXPECT_EQ(slot_get(2), 1024 + 2);
  // An index from the stack moves the pointer first.
  slot_set(2, 1024);
  page().buf_r[5] = 0x81;
  o = run_body("        5\n        FIELD 1 R[]\n        N=\n");
  EXPECT_EQ(o.n0, -127);
  EXPECT_EQ(slot_get(2), 1024 + 6);
  // Inline numbers: 0xFF 0xFE is -2; a 3-byte literal sign-extends.
  o = run_body("        .byte 0x96, 6, 22, 0xFF, 0xFE\n        N=\n");
  EXPECT_EQ(o.n0, -2);
  o = run_body("        FIELD 3 #0x7FFFFF\n        N=\n");
  EXPECT_EQ(o.n0, 0x7FFFFF);

  struct Case {
    const char* name;
    std::string body;
    const char* error;
  } cases[] = {
      {"a store into a literal", "        1\n        FIELD= 2 #0\n", "Invalid pointer in IL instruction - hex 16"},
      {"a load from an alpha register", "        FIELD 2 DATE\n", "Invalid pointer in IL instruction - hex 18"},
      {"an indexed store into an alpha register", "        1\n        2\n        FIELD= 2 KEY[]\n", "Invalid pointer in IL instruction - hex 1A"},
      {"a field of 9 bytes", "        .byte 0x96, 0xFF, 2\n", "Invalid byte in IL for FIELD command"},
      {"128 in one byte", lit(128) + "        FIELD= 1 R\n", "Numeric overflow"},
      {"-129 in one byte", lit(-129) + "        FIELD= 1 R\n", "Numeric overflow"},
      {"-128 in one byte", lit(-128) + "        FIELD= 1 R\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slot_set(2, 1024);
    EXPECT_EQ(run_body(c.body).error, c.error);
  }
}

// Byte 112: a store clears it, a push or an operation does not; while it is
// set a short field takes a value outside its range.
TEST_F(ArithTest, StoresClearTheNoRangeCheckFlagArithmeticKeepsIt) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;
    int flag_after;
  } cases[] = {
      {"the flag lets 300 into one byte", lit(300) + "        FIELD= 1 R\n", "", 0},
      {"arithmetic before the store keeps it",
       lit(300) + "        0\n        +\n        NEG\n        NEG\n        FIELD= 1 R\n", "", 0},
      {"a register store before clears it", "        1\n        N5=\n" + lit(300) + "        FIELD= 1 R\n",
       "Numeric overflow", 0},
      {"REC=0 clears it", "        REC=0\n" + lit(300) + "        FIELD= 1 R\n", "Numeric overflow", 0},
      {"pushes leave it set", "        N5\n        REC\n        REM\n        5\n        N[]\n", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slot_set(2, 1024);
    page().buf_r[0] = 0;
    page().no_range_check = 1;
    EXPECT_EQ(run_body(c.body).error, c.error);
    EXPECT_EQ(page().no_range_check, c.flag_after);
    if (*c.error == 0 && c.flag_after == 0) {
      EXPECT_EQ(page().buf_r[0], 300 & 0xFF);
    }
  }
}

}  // namespace
