// The IL assembler: operand encodings, branch forms and its errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ilasm/ilasm.h"

namespace {

using ilasm::assemble;

// The first bytes of segment 0 of the one program in text.
std::vector<int> bytes_of(const std::string& body, std::size_t n) {
  // ASSERT_TRUE cannot be used in a function that returns a value, so EXPECT_TRUE only records the
  // failure and the early return keeps the indexing off a result that failed to assemble. The
  // caller then compares an empty vector and fails as well.
  const auto a = assemble(".program 1\n" + body);
  EXPECT_TRUE(a.ok()) << a.error;
  std::vector<int> out;
  if (!a.ok()) return out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(a.libraries[0].programs[0].segments[0][i]);
  return out;
}

// Text operands become high-bit strings: "AB" is 0xC1 0x42, with bit 7 set on all but the last
// character. The semicolon in "A;B" is kept as 0xBB, so inside quotes it does not start a comment.
// Word constants go high byte first, so #-2 ends in 0xFF 0xFE.
TEST(Ilasm, OperandsAreEncodedByKind) {
  struct Case {
    const char* line;
    std::vector<int> bytes;
  } cases[] = {
      {"63", {0x3F}},
      {"N25=", {0x79}},
      {"FIELD 2 #-2", {0x96, 0x06, 0x16, 0xFF, 0xFE}},
      {"FIELD= 4 R[]", {0x97, 0x04, 0x82}},
      {"STR= KEY E2", {0xB2, 26, 39}},
      {"MOVE WORK \"AB\"", {0xB5, 46, 22, 0xC1, 0x42}},
      {"DISPLAY LIT \"A;B\"", {0xC1, 0xC1, 0xBB, 0x42}},
      {"SYSVAR STATUS", {0x88, 50}},
      {"LET 112", {0xCE, 112}},
      {"SET IUP", {0xB6, 118}},
      {"ENTER FMT -7.2", {0xA2, 0xBA}},
      {"SPOOL FMT 0x21 S 9.0", {0xC8, 0x21, 70, 0x48}},
      {"SORT .", {0xCC, '.'}},
      {"SORT T[]", {0xCC, 116 | 0x80}},
      {"DCH 'x'", {0xAD, 'x'}},
      {"WHENLD ERROR", {0xDB, 3}},
      {"OPENSCOM CLOSE VOLUME", {0xD9, 201}},
      {"OPENDCOM FLOP", {0xDD, 200}},
      {".byte 0x8A, 1, 'Z'", {0x8A, 1, 'Z'}},
  };
  // The length of the expected vector decides how many bytes are read, so whatever follows the
  // instruction in the segment is not checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bytes_of(std::string(c.line) + "\n", c.bytes.size()), c.bytes);
  }
}

// A long operand is its own offset, then the target's offset and segment. TFCOMMAND starts at byte
// 3 and its branch operand at byte 6, hence 6, 0, 3. ON GO TO writes an offset and segment pair
// for each target, even for top in the same segment.
TEST(Ilasm, BranchesTakeTheShortFormInTheirSegmentAndTheLongFormElsewhere) {
  const auto a = assemble(R"(
.program 2
top:    NOP
        GO TO top
        TFCOMMAND WRITE RP there
        ON GO TO top, there
        WHENGO CANCEL there
.segment 3
there:  NOP
        IF < top
)");
  ASSERT_TRUE(a.ok()) << a.error;
  const auto& p = a.libraries[0].programs[0];
  ASSERT_EQ(p.segments.size(), 4u);
  const std::vector<int> s0(p.segments[0].begin(), p.segments[0].begin() + 19);
  EXPECT_EQ(s0, (std::vector<int>{0xCB,                          // top: NOP
                                  0x9C, 0x00,                    // GO TO top (short)
                                  0xD8, 17, 2, 0x06, 0x00, 0x03,  // long: own offset 6
                                  0xE1, 2, 0, 0, 0, 3,           // ON GO TO pairs
                                  0xDA, 2, 0x11, 0x00}));        // WHENGO, long at 17
  // The last byte of the long WHENGO operand, its segment number, lies just past the 19 bytes
  // copied above.
  EXPECT_EQ(p.segments[0][19], 0x03);
  const std::vector<int> s3(p.segments[3].begin(), p.segments[3].begin() + 5);
  // The IF opcode is at byte 1, so the operand at byte 2 holds 2 to mark the long form back to
  // offset 0 of segment 0.
  EXPECT_EQ(s3, (std::vector<int>{0xCB, 0x9E, 0x02, 0x00, 0x00}));
  EXPECT_EQ(p.labels.at("there"), std::make_pair(3, 0));
}

TEST(Ilasm, NextStartsTheFollowingSegment) {
  const auto a = assemble(".library L 7\n.program 9 NAME\n  NOP\n  .NEXT\n  ESC\n");
  ASSERT_TRUE(a.ok()) << a.error;
  EXPECT_EQ(a.libraries[0].number, 7);
  const auto& p = a.libraries[0].programs[0];
  EXPECT_EQ(p.name, "NAME");
  ASSERT_EQ(p.segments.size(), 2u);
  EXPECT_EQ(p.segments[0][1], 0x8F);
  EXPECT_EQ(p.segments[1][0], 0x8B);
}

TEST(Ilasm, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {".program 1\n  FROB\n", "line 2: unknown instruction: FROB"},
      {".program 1\n  GO TO nowhere\n", "line 2: unknown label: nowhere"},
      {".program 1\nx: NOP\nx: NOP\n", "line 3: label defined twice: x"},
      {".program 1\n  FIELD 9 R\n", "line 2: bad field width: 9"},
      {".program 1\n  NOP 3\n", "line 2: extra operand: 3"},
      {".program 1\n  SYSVAR NOSUCH\n", "line 2: bad system variable: NOSUCH"},
      {".program 1\n  DISPLAY LIT \"open\n", "line 2: unterminated string"},
      {"  NOP\n", "line 1: instruction outside a program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(assemble(c.text).error, c.error);
  }
  // A NOP takes one byte, so 256 of them fill the segment and the last one is one too many.
  std::string big = ".program 1\n";
  for (int i = 0; i < 257; ++i) big += "  NOP\n";
  EXPECT_NE(assemble(big).error.find("segment 0 holds more than 256 bytes"), std::string::npos);
}

}  // namespace
