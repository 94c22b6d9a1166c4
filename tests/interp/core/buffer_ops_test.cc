// Buffer and string opcodes run as assembled IL programs: string assignment,
// SPOOL, PACK, MOVE, the string comparisons, CONVERT and SPOOL under a format,
// each at its edges (empty, full, overlapping, at the partition's end), and
// every way out of the partition refused with nothing changed.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "interp/core/convert.h"
#include "interp/core/machine.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using spinetest::g_segments;
using spinetest::SpineTest;

// Offsets from the start of the partition. R and Z are 256 bytes each, so a 256-byte field written
// at Z ends exactly at kX. kEnd is one past the last byte: a field may end there but not cross it.
constexpr int kR = 1024, kZ = 1280, kX = 1536, kEnd = 4096;
// Byte positions of the pointer variables of R, Z and V. Each holds a partition offset, so after
// five bytes are consumed at R, slot 2 holds 1029.
constexpr int kRP = 2, kZP = 6, kVP = 124;
// A value that differs from each LENGTH the opcode cases expect, so a LENGTH of 0 afterwards
// proves the opcode wrote it.
constexpr std::uint8_t kLengthSentinel = 0xEE;

using Pointers = std::vector<std::pair<int, int>>;  // (slot, expected value)

// Fixture for the buffer opcodes. A case calls reset(), lays out its source bytes with put() or
// put_text(), runs a short IL body and then checks bytes, pointers and LENGTH. Without reset() the
// pointers would still stand where the previous case left them, and the expected offsets would be
// wrong.
class BufferOpsTest : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    // Both punctuation characters are kept with bit 7 set, like the text bytes in the buffers.
    // Tests that change them must set the bit too.
    page().decimal_char = '.' | 0x80;
    page().thousands_char = ',' | 0x80;
  }

  // Fresh buffers and pointers, LENGTH at a sentinel.
  void reset() {
    // Clears from R to the end only, so the registers lower in the partition keep their values
    // from case to case. A check on N0 or N1 therefore needs a body that stores into it.
    std::memset(part() + kR, 0, kEnd - kR);
    std::memset(g_machine.work_buffer, 0, kWorkBufferBytes);
    init_work_areas();
    page().length = kLengthSentinel;
  }

  // Runs program 1 of `body` followed by ESC on an empty stack; the message
  // of the error that ended it, or "".
  std::string run_body(const std::string& body) {
    // The segment is replaced for each body, so the cache is set up again as well; otherwise code
    // from the previous case could still be run.
    g_segments.clear();
    EXPECT_TRUE(seg_cache_alloc());
    load(".program 1\n" + body + "\n        ESC\n");
    g_machine.sp = 0;
    // An error is recognised by the log having grown during the run. last_error() is read only
    // then, so a message from an earlier case is not taken for this one.
    const std::size_t before = log().size();
    run(0, 5, 1);
    return log().size() == before ? "" : last_error();
  }

  static void put(int offset, const std::string& bytes) {
    // Copies by size, so zero bytes are copied as well, and adds no end mark. Use it for fields
    // and for strings whose bit 7 pattern matters.
    std::memcpy(part() + offset, bytes.data(), bytes.size());
  }
  // A text as a high-bit string at offset.
  static void put_text(int offset, const std::string& text) {
    // An empty string still takes one byte, a 0 whose clear bit 7 ends it. The loop below would
    // write nothing and leave old bytes to be read as text.
    if (text.empty()) {
      part()[offset] = 0;
      return;
    }
    // Bit 7 is set on each byte except the last, where the clear bit marks the end: "AB" becomes
    // C1 42.
    for (std::size_t i = 0; i < text.size(); ++i)
      part()[offset + i] = static_cast<std::uint8_t>(text[i] | (i + 1 < text.size() ? 0x80 : 0));
  }
  static std::string bytes(int offset, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(part() + offset), n);
  }
  static void expect_pointers(const Pointers& pointers) {
    for (const auto& [slot, value] : pointers) EXPECT_EQ(slot_get(slot), value) << "slot " << slot;
  }
};

// The bytes a run may change; compared before and after a refused one.
struct Snapshot {
  // Holds the bytes from offset 256 to the partition's end. Of the bytes below, only the pointer
  // variables and LENGTH are kept, in members of their own, so other registers may change without
  // failing the comparison.
  std::vector<std::uint8_t> partition;
  std::array<std::uint8_t, kWorkBufferBytes> work{};
  std::vector<std::uint8_t> slots;
  std::uint8_t length;

  static Snapshot take() {
    Snapshot s;
    s.partition.assign(part() + 256, part() + kEnd);
    std::memcpy(s.work.data(), g_machine.work_buffer, kWorkBufferBytes);
    // Collects the pointer variables byte by byte, so a change in either half of a pointer shows
    // up.
    for (int b = 0; b < 126; ++b)
      if (buf_is_pointer_var(b)) s.slots.push_back(part()[b]);
    s.length = page().length;
    return s;
  }
  bool operator==(const Snapshot&) const = default;
};

// Unlike MOVE, an overlapping assignment keeps the whole string. With "ABCD" at R and the target
// one byte up, the four bytes land on R(1) to R(4), giving "AABCD", and the pointer ends at 1 + 4
// = 5.
TEST_F(BufferOpsTest, StringAssignmentCopiesTheWholeStringAndMovesThePointers) {
  struct Case {
    const char* name;
    const char* r;  // text in R before
    const char* body;
    int at;
    const char* text;  // high-bit string found at `at`
    int length;
    Pointers pointers;
  } cases[] = {
      {"literal into R", "", "STR= R, \"HELLO\"", kR, "HELLO", 5, {{kRP, kR + 5}}},
      {"R into Z", "AB", "STR= Z, R", kZ, "AB", 2, {{kRP, kR + 2}, {kZP, kZ + 2}}},
      {"an empty string is its 0 byte", "", "STR= Z, R", kZ, "", 1, {{kRP, kR + 1}, {kZP, kZ + 1}}},
      {"overlapping, one byte up", "ABCD", "1\nSTR= R[], R", kR, "AABCD", 4, {{kRP, kR + 5}}},
      {"overlapping, one byte down", "ABCD", "1\nSTR= R, R[]", kR, "BCD", 3, {{kRP, kR + 3}}},
      {"ending at the partition's end", "", "FIELD 2, #510\nSTR= V[], \"AB\"", kEnd - 2, "AB", 2,
       {{kVP, kEnd}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    put_text(kR, c.r);
    ASSERT_EQ(run_body(c.body), "");
    std::string found;
    // Reads up to and including the first byte with bit 7 clear, stripping the bit, so a misplaced
    // end mark shows as a string that is too short or too long.
    for (int i = c.at;; ++i) {
      found.push_back(static_cast<char>(part()[i] & 0x7F));
      if ((part()[i] & 0x80) == 0) break;
    }
    // The empty string is found as its single 0 byte, so it is compared with a one-character
    // string holding NUL rather than with "".
    EXPECT_EQ(found, *c.text != 0 ? std::string(c.text) : std::string(1, '\0'));
    EXPECT_EQ(page().length, c.length);
    expect_pointers(c.pointers);
  }
}

// SPOOL cuts or pads to exactly n bytes and puts a 0 after them: "AB" with n = 4 gives C1 C2 A0 A0
// 00, and the target pointer stops on the 0. Length 0 counts as 256, so that field fills Z and its
// 0 falls on the first byte of X.
TEST_F(BufferOpsTest, SpoolMakesAFieldOfTheGivenLength) {
  struct Case {
    const char* name;
    const char* r;
    const char* body;
    int at;
    std::string expected;  // bytes at `at`
    Pointers pointers;
  } cases[] = {
      {"padded with high-bit blanks", "AB", "4\nSPOOL Z, R", kZ, std::string("\xC1\xC2\xA0\xA0\x00", 5),
       {{kRP, kR + 2}, {kZP, kZ + 4}}},
      {"a longer string is cut", "ABCDEF", "3\nSPOOL Z, R", kZ, std::string("\xC1\xC2\xC3\x00", 4),
       {{kRP, kR + 3}, {kZP, kZ + 3}}},
      {"an empty string gives blanks", "", "2\nSPOOL Z, R", kZ, std::string("\xA0\xA0\x00", 3),
       {{kRP, kR + 1}, {kZP, kZ + 2}}},
      {"length 0 is 256", "AB", "0\nSPOOL Z, R", kX - 2, std::string("\xA0\xA0\x00", 3),
       {{kRP, kR + 2}, {kZP, kX}}},
      {"overlapping, one byte up", "ABC", "1\n4\nSPOOL R[], R", kR, "\xC1\xC1\xC2\xC3\xA0",
       {{kRP, kR + 4}}},
      {"up to the partition's end", "AB", "FIELD 2, #508\n4\nSPOOL V[], R", kEnd - 4,
       "\xC1\xC2\xA0\xA0", {{kRP, kR + 2}, {kVP, kEnd}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    put_text(kR, c.r);
    ASSERT_EQ(run_body(c.body), "");
    // Compares only as many bytes as the case lists. The field ending at kEnd lists no closing 0,
    // since that byte would lie outside the partition.
    EXPECT_EQ(bytes(c.at, c.expected.size()), c.expected);
    EXPECT_EQ(page().length, 0);
    expect_pointers(c.pointers);
  }
}

// PACK reads up to n bytes, drops the blanks at the end and clears bit 7 of the last byte kept: C1
// A0 C2 A0 becomes C1 A0 42. The source pointer passes the dropped blanks too, unless an end mark
// stops the read sooner. When packing in place, the pointer keeps the target's position, R + 2
// rather than R + 4.
TEST_F(BufferOpsTest, PackDropsTrailingBlanks) {
  struct Case {
    const char* name;
    std::string r;  // bytes in R before
    const char* body;
    int at;
    std::string expected;  // bytes at `at` after
    Pointers pointers;
  } cases[] = {
      {"field with blanks", "\xC1\xC2\xA0\xA0", "4\nPACK Z, R", kZ, "\xC1\x42", {{kRP, kR + 4}, {kZP, kZ + 2}}},
      {"blanks inside are kept", "\xC1\xA0\xC2\xA0", "4\nPACK Z, R", kZ, "\xC1\xA0\x42",
       {{kRP, kR + 4}, {kZP, kZ + 3}}},
      {"only blanks give the empty string", "\xA0\xA0\xA0", "3\nPACK Z, R", kZ, std::string(1, '\0'),
       {{kRP, kR + 3}, {kZP, kZ + 1}}},
      {"the string ends before n", "\xC1\x42", "6\nPACK Z, R", kZ, "\xC1\x42", {{kRP, kR + 2}, {kZP, kZ + 2}}},
      {"n ends the field", "\xC1\xC2\xC3\xC4", "2\nPACK Z, R", kZ, "\xC1\x42", {{kRP, kR + 2}, {kZP, kZ + 2}}},
      {"in place", "\xC1\xC2\xA0\xA0", "4\nPACK R, R", kR, "\xC1\x42\xA0\xA0", {{kRP, kR + 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Raw bytes rather than put_text(), because a field to be packed may have bit 7 set right
    // through to its last blank.
    put(kR, c.r);
    ASSERT_EQ(run_body(c.body), "");
    EXPECT_EQ(bytes(c.at, c.expected.size()), c.expected);
    EXPECT_EQ(page().length, 0);
    expect_pointers(c.pointers);
  }
}

// Only the low byte of the length counts, with 0 meaning 256: 300 is 256 + 44, so 44 bytes move.
TEST_F(BufferOpsTest, MoveCopiesForwardByTheLowByteOfItsLength) {
  struct Case {
    const char* name;
    const char* body;
    int from, to, count;  // the bytes expected copied
    int untouched;        // the byte after them, still 0
    Pointers pointers;
  } cases[] = {
      {"length 0 moves 256", "0\nMOVE Z, R", kR, kZ, 256, kX, {{kRP, kR + 256}, {kZP, kX}}},
      {"length 300 moves 44", "FIELD 2, #300\nMOVE Z, R", kR, kZ, 44, kZ + 44,
       {{kRP, kR + 44}, {kZP, kZ + 44}}},
      {"up to the partition's end", "FIELD 2, #502\n10\nMOVE V[], R", kR, kEnd - 10, 10, -1,
       {{kRP, kR + 10}, {kVP, kEnd}}},
      {"from the partition's end", "FIELD 2, #502\n10\nMOVE R, V[]", kEnd - 10, kR, 10, -1,
       {{kRP, kR + 10}, {kVP, kEnd}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Gives R the values 1 to 255 and then 0. The byte after a 44-byte source is 45, so moving one
    // byte too many would leave a non-zero value at the untouched position.
    for (int i = 0; i < 256; ++i) part()[kR + i] = static_cast<std::uint8_t>(i + 1);
    for (int i = 0; i < 10; ++i) part()[kEnd - 10 + i] = static_cast<std::uint8_t>(0xF0 + i);
    const std::string source = bytes(c.from, static_cast<std::size_t>(c.count));
    ASSERT_EQ(run_body(c.body), "");
    EXPECT_EQ(bytes(c.to, static_cast<std::size_t>(c.count)), source);
    // -1 marks the cases without such a check: the target ends at the partition's end, or the byte
    // after it is part of the pattern in R.
    if (c.untouched >= 0) {
      EXPECT_EQ(part()[c.untouched], 0);
    }
    EXPECT_EQ(page().length, 0);
    expect_pointers(c.pointers);
  }
}

// Forward byte by byte: three bytes from R to R(1) repeat the first byte.
TEST_F(BufferOpsTest, OverlappingMoveUpwardsFillsWithTheFirstByte) {
  reset();
  put(kR, "XYZW");
  ASSERT_EQ(run_body("1\n3\nMOVE R[], R"), "");
  // The length is given explicitly because the expected text includes the 0 that must still follow
  // the four X's.
  EXPECT_EQ(bytes(kR, 5), std::string("XXXX\0", 5));
  // Both operands are R: the pointer ends at the target's place + 3.
  EXPECT_EQ(slot_get(kRP), kR + 4);
}

// Bit 7 must be masked off before comparing. The one-byte "B" is stored as 42 while the A of "AZ"
// is C1, so raw bytes would put "B" first; on seven bits 42 is above 41. A string that is a prefix
// of the other is the smaller.
TEST_F(BufferOpsTest, StringComparisonsBranchOnTheSevenBitOrder) {
  struct Case {
    const char* a;
    const char* b;
    const char* taken;  // for = # > <= < >= in that order
  } cases[] = {
      {"AB", "AB", "100101"},  {"AB", "ABC", "010110"}, {"ABD", "ABC", "011001"},
      {"", "A", "010110"},     {"B", "AZ", "011001"},   {"a", "B", "011001"},
      {"", "", "100101"},
  };
  // Same order as the digits in `taken`: digit i is the value N0 must have after operator i.
  const char* ops[] = {"=", "#", ">", "<=", "<", ">="};
  for (const Case& c : cases) {
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(std::string("\"") + c.a + "\" " + ops[i] + " \"" + c.b + "\"");
      reset();
      put_text(kR, c.a);
      put_text(kZ, c.b);
      // Falling through stores 0 and the branch stores 1, so N0 is written on both paths and no
      // value survives from the previous run. The ESC keeps the first path from running into the
      // second.
      const std::string body = std::string("IFS ") + ops[i] +
                               " R, Z, yes\n0\nN=\nESC\nyes:    1\nN=";
      ASSERT_EQ(run_body(body), "");
      EXPECT_EQ(page().n[0], c.taken[i] - '0');
      // Both pointers just after the compared fields.
      EXPECT_EQ(slot_get(kRP), kR + std::max<int>(1, static_cast<int>(std::strlen(c.a))));
      // The pointers pass both strings entirely even when the first byte decides, as with "B"
      // against "AZ", where Z moves by 2. An empty string counts as one byte.
      EXPECT_EQ(slot_get(kZP), kZ + std::max<int>(1, static_cast<int>(std::strlen(c.b))));
    }
  }
}

// Text spooled into the work buffer and read under a picture: a number is
// pushed and the branch skipped, anything else takes the branch.
TEST_F(BufferOpsTest, ConvertReadsTheWorkBufferUnderAPicture) {
  // The value is a whole number in units of the picture's last decimal: "12.3" under -5.2 gives
  // 1230. "1 2-" gives -1200, so the blank is skipped and a trailing minus counts. A third
  // decimal, or six digits under "5", takes the branch, while a blank field reads as 0.
  struct Case {
    const char* text;
    int n;
    const char* picture;
    char decimal;
    bool number;
    std::int64_t value;
  } cases[] = {
      {"12.3", 8, "-5.2", '.', true, 1230},   {"12.345", 8, "-5.2", '.', false, 0},
      {"1 2-", 5, "-5.2", '.', true, -1200},  {"3,5", 4, "2.1", ',', true, 35},
      {"abc", 4, "5", '.', false, 0},         {"", 1, "5", '.', true, 0},
      {"42", 127, "5", '.', true, 42},        {"123456", 8, "5", '.', false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " under " + c.picture);
    reset();
    // Only the text follows this setting. The picture keeps its point, as in "3,5" read under 2.1.
    page().decimal_char = static_cast<std::uint8_t>(c.decimal | 0x80);
    put_text(kR, c.text);
    const std::string body = "FIELD 1, #" + std::to_string(c.n) + "\nSPOOL WORK, R\nCONVERT " +
                             c.picture + ", bad\nN=\n0\nN1=\nESC\nbad:    1\nN1=";
    ASSERT_EQ(run_body(body), "");
    EXPECT_EQ(page().n[1], c.number ? 0 : 1);
    // On the branch nothing is stored in N0, which may still hold an earlier case's number. The
    // empty stack below also shows that a refused text pushes nothing.
    if (c.number) {
      EXPECT_EQ(page().n[0], c.value);
    }
    EXPECT_EQ(stack_depth(), 0);
    // The field ends in a 0 byte in the work buffer.
    EXPECT_EQ(g_machine.work_buffer[c.n], 0);
    // Each text is shorter than its n, so the last byte of the field is a padding blank.
    EXPECT_EQ(g_machine.work_buffer[c.n - 1], 0xA0);
  }
}

TEST_F(BufferOpsTest, SpoolUnderAFormatWritesTheEditedField) {
  struct Case {
    // In these cases 0x01 inserts the thousands character, 0x02 fills with zeros, 0x04 fills with
    // asterisks, 0x40 puts the minus behind the number and 0xA0 puts a negative number in
    // parentheses.
    int flag;
    const char* picture;
    std::int64_t value;
    char decimal, thousands;
    const char* text;
  } cases[] = {
      {0x00, "6.2", 1234567, '.', ',', " 12345.67"}, {0x10, "6.2", -1234567, '.', ',', " -12345.67"},
      {0x01, "7", 1234, '.', ',', "    1,234"},      {0x01, "7", 1234, ',', '.', "    1.234"},
      {0x02, "5", 42, '.', ',', "00042"},            {0x04, "5", 42, '.', ',', "***42"},
      {0xA0, "7", -5, '.', ',', "      (5)"},        {0x40, "4.1", -15, ',', '.', "   1,5-"},
      {0x00, "15.0", 7, '.', ',', "              7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset();
    page().decimal_char = static_cast<std::uint8_t>(c.decimal | 0x80);
    page().thousands_char = static_cast<std::uint8_t>(c.thousands | 0x80);
    const std::string body = "FIELD 8, #" + std::to_string(c.value) + "\nSPOOL FMT " +
                             std::to_string(c.flag) + ", R, " + c.picture;
    ASSERT_EQ(run_body(body), "");
    const std::size_t n = std::strlen(c.text);
    std::string expected(c.text);
    for (char& ch : expected) ch = static_cast<char>(ch | 0x80);
    // One byte more than the text is compared, to include the closing 0. The pointer stops on that
    // 0.
    EXPECT_EQ(bytes(kR, n + 1), expected + '\0');
    EXPECT_EQ(slot_get(kRP), kR + static_cast<int>(n));
    EXPECT_EQ(page().length, 0);
  }
}

// Reads and writes outside the partition, into the code, across the
// open-file table or past the work buffer are error 6, and nothing changes:
// no byte, no pointer, not LENGTH.
TEST_F(BufferOpsTest, EveryWayOutIsRefusedWithNothingChanged) {
  // Leaves no byte with bit 7 clear between V's pointer and the partition's end, so a search for
  // the end of the string must stop at the boundary.
  auto endless_v = [] {
    std::memset(part() + kEnd - 6, 0xC1, 6);
    slot_set(kVP, kEnd - 6);
  };
  // Four blanks up to the partition's end: a PACK of 8 would need four bytes beyond it.
  auto blank_v = [] {
    std::memset(part() + kEnd - 4, 0xA0, 4);
    slot_set(kVP, kEnd - 4);
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* body;
  } cases[] = {
      {"MOVE to past the end", nullptr, "FIELD 2, #503\n10\nMOVE V[], R"},
      {"MOVE from past the end", nullptr, "FIELD 2, #503\n10\nMOVE R, V[]"},
      {"MOVE across the open-file table", nullptr, "FIELD 2, #250\n10\nMOVE W[], R"},
      {"MOVE from below the partition", nullptr, "FIELD 2, #-2000\n10\nMOVE R, Z[]"},
      {"MOVE into the code", nullptr, "2\nMOVE \"XY\", R"},
      {"string to past the end", nullptr, "FIELD 2, #511\nSTR= V[], \"AB\""},
      {"string without an end", endless_v, "STR= R, V"},
      {"string into the code", nullptr, "STR= \"XY\", R"},
      {"SPOOL of 128 into the work buffer", nullptr, "FIELD 2, #128\nSPOOL WORK, R"},
      {"SPOOL of 0 (256) into the work buffer", nullptr, "0\nSPOOL WORK, R"},
      {"SPOOL to past the end", nullptr, "FIELD 2, #500\n20\nSPOOL V[], R"},
      {"SPOOL from a string without an end", endless_v, "20\nSPOOL R, V"},
      {"PACK to past the end", nullptr, "FIELD 2, #511\n4\nPACK V[], R"},
      {"PACK from a field without an end", blank_v, "8\nPACK R, V"},
      {"compare a string without an end", endless_v, "IFS = R, V, x\nx:      NOP"},
      {"SPOOL FMT to past the end", nullptr, "FIELD 8, #1234567\nFIELD 2, #508\nSPOOL FMT 0, V[], 6.2"},
      {"SPOOL FMT into the code", nullptr, "5\nSPOOL FMT 0, \"XY\", 2"},
      {"SPOOL FMT with too long a picture", nullptr, "1\nSPOOL FMT 0, R, 15.7"},
      {"CONVERT of a text without an end",
       [] { std::memset(g_machine.work_buffer, 0xB1, kWorkBufferBytes); }, "CONVERT 5, x\nx:      NOP"},
  };
  // The overruns are mostly small: V starts at 3584, so index 503 plus 10 bytes ends at 4097, one
  // past the end. The string comparison already differs at its second byte, yet it is refused
  // because V has no end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    put(kR, "\xC1\xC2\xA0\xA0");
    put(kR + 4, std::string(250, '\xD8'));  // a string that runs on past R(4)
    part()[kR + 254] = 'X';
    if (c.prepare) c.prepare();
    // Taken after the case's own preparation and before the run. Since the pointers are included,
    // an index that would have moved one must leave no trace either.
    const Snapshot before = Snapshot::take();
    EXPECT_EQ(run_body(c.body), "Buffer Overflow");
    EXPECT_TRUE(Snapshot::take() == before);
  }
}

// The NUL-terminated form of str_to_field, for the callers that hold host
// strings (sort tags): the field is padded, the destination pointer moves by
// the field's length.
TEST_F(BufferOpsTest, HostStringIntoAField) {
  struct Case {
    const char* source;
    int n;
    std::string field;
  } cases[] = {{"AB", 5, "\xC1\xC2\xA0\xA0\xA0"}, {"ABCDEF", 3, "\xC1\xC2\xC3"}, {"", 2, "\xA0\xA0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    reset();
    const auto* source = reinterpret_cast<const std::uint8_t*>(c.source);
    // The source lies in host memory and ends at its NUL, so here an empty string contributes no
    // byte and the field is all blanks.
    ASSERT_TRUE(guarded([&] { str_to_field(c.n, source, -1, part() + kZ, kZP, 0); }));
    EXPECT_EQ(bytes(kZ, c.field.size() + 1), c.field + '\0');
    EXPECT_EQ(slot_get(kZP), kZ + c.n);
    EXPECT_EQ(page().length, 0);
  }
}

// The number display writes the edited text as one field (a tab, then the
// text, every byte with bit 7 on the wire) and leaves LENGTH alone.
TEST_F(BufferOpsTest, NumberDisplayWritesTheEditedField) {
  reset();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Keeps the real standard output while descriptor 1 is the pipe. It is put back before any
  // assertion, so a failure is still reported on the real output.
  const int saved = ::dup(1);
  ::dup2(pipe_fds[1], 1);
  const bool ran = guarded([] { out_number_format("-6.2", -1234567); });
  ::dup2(saved, 1);
  ::close(saved);
  ::close(pipe_fds[1]);
  char got[64] = {};
  // Both write ends are closed by now, so if nothing was written the read returns 0 instead of
  // waiting forever.
  const ssize_t n = ::read(pipe_fds[0], got, sizeof got);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(ran);
  std::string expected = "\t -12345.67";
  for (char& ch : expected) ch = static_cast<char>(ch | 0x80);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), expected);
  EXPECT_EQ(page().length, kLengthSentinel);
  // The column counts the ten characters of the edited text, not the tab before them.
  EXPECT_EQ(page().char_col, 10);
  EXPECT_FALSE(guarded([] { out_number_format("16", 1); }));
}

}  // namespace
