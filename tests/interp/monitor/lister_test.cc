// The IL lister: statements from byte strings, whole programs with segments,
// and its agreement with the opcode table on every instruction's length.
#include "interp/monitor/lister.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "interp/core/opcodes.h"

namespace interp::monitor {
namespace {

using interp::core::kOpTable;
using interp::core::kSubOps;
using interp::core::Opnd;

// One statement in single mode, without the line prefix.
std::string list_one(std::initializer_list<int> bytes, int at = 0) {
  Lister l;
  int i = 0;
  for (int b : bytes) l.code[i++] = static_cast<std::uint8_t>(b);
  l.single = true;
  l.pos = at;
  dec_list(l);
  EXPECT_GE(l.line.size(), 7u);
  return l.line.substr(7);
}

struct Case {
  std::initializer_list<int> bytes;
  const char* text;
};

TEST(Lister, StatementsFromTheirBytes) {
  const Case cases[] = {
      // Expressions and stores: N1 = N2 + 5.
      {{0x42, 0x05, 0x92, 0x61}, "N1 = N2 + 5"},
      {{0x40, 0x3F, 0x91, 0x95, 0x60}, "N = N / -63"},
      {{0x5A, 0x7E}, "REM = REC"},
      {{0x03, 0x5B, 0x04, 0x7B}, "G[4] = G3"},
      {{0x02, 0x5F, 0x7A}, "REC = N[2]"},
      {{0x88, 0x32, 0x05, 0x93, 0xCE, 0x31}, "LENGTH = STATUS - 5"},
      {{0x05, 0xCE, 0x33}, "LET ESC = 5"},
      {{0x88, 0xC8, 0x60}, "N = ??SYSVAR??"},
      // Fields: width byte, operand code; literals of the field's size.
      {{0x03, 0x96, 0x07, 0x82, 0x61}, "N1 = R[3](1)"},
      {{0x96, 0x06, 0x16, 0x01, 0x02, 0x61}, "N1 = 258"},
      {{0x96, 0x07, 0x16, 0xFF, 0x61}, "N1 = -1"},
      {{0x96, 0x00, 0x16, 0, 0, 0, 0, 0, 0, 0x30, 0x39, 0x61}, "N1 =          12345"},
      {{0x41, 0x97, 0x04, 0x1D}, "D(4) = N1"},
      {{0x41, 0x97, 0x04, 0x1F}, "D1(4) = N1"},
      {{0x41, 0x97, 0x04, 0x23}, "E(4) = N1"},
      {{0x41, 0x97, 0x04, 0x1C}, "A(4) = N1"},
      // After ENTER under a numeric format the target has no "= ".
      {{0xA2, 0x2A, 0x61}, "ENTER (5.2) N1 "},
      {{0x41, 0xA3, 0xAB, 0x61}, "EDIT (-5.3) N1 "},
      {{0x41, 0xDD, 0xC7, 0x61}, "FLIP N1 TO N1 "},
      // Comparisons and jumps: short, far (the operand names its own offset).
      {{0x03, 0x04, 0x9F, 0x07}, "IF 3 >= 4 GO TO 7 "},
      {{0xBF, 0x02, 0x0A, 0x05}, "IF R >= X GO TO 5 "},
      {{0xB8, 0x82, 0x8A, 0x05}, "IF R[] = X[] GO TO 5 "},
      {{0x9C, 0x01, 0x10, 0x02}, "GO TO 2016 "},
      {{0x9D, 0x09}, "GOS  9 "},
      {{0x03, 0xE1, 0x02, 0x10, 0x00, 0x20, 0x01}, "ON 3 GO TO 16, 1032"},
      {{0xDA, 0x01, 0x07}, "WHEN ESCAPE GO TO 7 "},
      {{0x07, 0xDB, 0x03}, "WHEN ERROR LOAD 7"},
      // Transfers.
      {{0x07, 0x3F, 0x91, 0x8D}, "INIT SORT 7"},
      {{0x3E, 0x91, 0x8D}, "MERGE"},
      {{0x05, 0x8D}, "GOSUB 5"},
      {{0x05, 0x8C}, "LOAD 5"},
      // Strings and buffers.
      {{0xC1, 'H' | 0x80, 'I'}, "DISPLAY \"HI\""},
      {{0xB2, 0x06, 0x16, 'O' | 0x80, 'K'}, "Z = \"OK\""},
      {{0x05, 0xB5, 0x06, 0x02}, "MOVE (5) R TO Z"},
      {{0x05, 0xB4, 0x06, 0x02}, "PACK (5) R TO Z"},
      {{0x05, 0xB3, 0x06, 0x02}, "SPOOL (5) R TO Z"},
      {{0x08, 0xB3, 0x2E, 0x02, 0xB1, 0x2A, 0x14, 0x61}, "CONVERT (5.2) R  20 TO N1 "},
      {{0x41, 0xC8, 0xF3, 0x02, 0x3A}, "SPOOL ((,Z7.2)) N1 TO R"},
      {{0x41, 0xAF, 0xF3, 0x3A}, "DISPLAY ((,Z7.2)) N1"},
      {{0x41, 0xAF, 0x54, 0x10}, "DISPLAY (-*2.0-) N1"},
      {{0xB6, 0x00}, "RESET R"},
      {{0xB6, 0x02}, "SET R"},
      {{0xB7, 0x46}, "INIT S"},
      {{0x03, 0xBC, 0x02}, "SKIP R(3) "},
      {{0x03, 0xBD, 0x02}, "SKIP R(A) 3"},
      {{0x04, 0xCC, 0x02}, "SORT (4) R"},
      // Display and terminal statements.
      {{0xA1, 0x04}, "CLEAR"},
      {{0xA1, 0x19}, "INVALID DISPLAY SEQUENCE NUMBER 19\n"},
      {{0x03, 0xA9, 0x06}, "DOWN 3"},
      {{0x03, 0xAE, 0xA0}, "SPACE 3"},
      {{0x03, 0xAE, 0xC1}, "DCH (C1) 3"},
      {{0xAD, 0xC1}, "DCH (C1)"},
      {{0x05, 0x0A, 0xDC}, "CURSOR AT 5, 10"},
      {{0x05, 0xA6, 0x02}, "ENTER (5) R"},
      {{0x02, 0xAC}, "ATT 2"},
      {{0x0A, 0xC2}, "PAD 10"},
      {{0x0A, 0xC7}, "DELAY 10"},
      // Files and channels.
      {{0x02, 0x80, 0x09}, "READ KEY 2 9 "},
      {{0x02, 0xCD, 0x09}, "FETCH 2 9 "},
      {{0x89, 0x09}, "RELEASE TERMINAL  9 "},
      {{0x02, 0xC3, 0xC3, 0x05}, "READ 2 5 "},
      {{0xC3}, "REC = 0"},
      {{0x01, 0xD0, 0x03, 0x09}, "ASSIGN DEVICE 3 1 9 "},
      {{0x02, 0xD8, 0x11, 0x02, 0x09}, "WRITE CHANNEL 2 FROM R 9 "},
      {{0x02, 0xD8, 0x20, 0x1C, 0x02, 0x09}, "READ CHANNEL 2 UNTIL A TO R 9 "},
      {{0x02, 0xD8, 0x03, 0x09}, "REWIND CHANNEL 2  9 "},
      {{0x03, 0xD9, 0x00, 0x05}, "OPEN CHANNEL 3  5 "},
      {{0x03, 0xD9, 0x81}, "CLOSE CHANNEL 3 "},
      {{0x04, 0xD9, 0x0A, 0x05}, "OPEN DEVICE 4 5 "},
      {{0xD9, 0x48, 0x05}, "OPEN VOLUME  5 "},
      {{0x02, 0xDD, 0x10, 0x01, 0x05}, "OPEN DATA ON 2 5 "},
      {{0x02, 0xDD, 0x81}, "CLOSE 2"},
      // Statements without operands take the table's mnemonic.
      {{0x84}, "WRITE BACK"},
      {{0xD7}, "DBSQVAccess"},
      {{0x8A}, "TRAP"},
      {{0xE2}, "CANCEL"},
      // Unknown opcodes and sub-codes.
      {{0x5C}, "UNKNOWN at --->\n0\n5C"},
      {{0xDD, 0x63}, " OPENDCOM UNKNOWN at --->\n1\n63"},
      {{0xDA, 0x04}, "WHENGO UNKNOWN at --->\n1\n4"},
  };
  for (const Case& c : cases) EXPECT_EQ(list_one(c.bytes), c.text) << c.text;
}

TEST(Lister, AFifteenthTextTakesTheFirstPoolSlotAgain) {
  // Fifteen literals on the stack, then a store: the first text shows the
  // fifteenth, because its slot was reused.
  EXPECT_EQ(list_one({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x61}),
            "N1 = 15 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
}

TEST(Lister, SingleModeStartsAtTheGivenByteAndListsOneStatement) {
  Lister l;
  const std::uint8_t code[] = {0x41, 0x60, 0x42, 0x05, 0x92, 0x61, 0x8E};
  std::copy(std::begin(code), std::end(code), l.code.begin());
  l.single = true;
  l.segment = 3;
  l.pos = 2;
  EXPECT_EQ(dec_list(l), ListEnd::kEnd);
  EXPECT_EQ(l.line, "  3002 N1 = N2 + 5");
  EXPECT_EQ(l.pos, 6);
}

TEST(Lister, LongTextsAndCodeCutAtTheSegmentEndStayInside) {
  // A literal running to the end of the segment is cut there; nothing past
  // the 256 bytes is read (ASan sees the rest).
  Lister l;
  l.single = true;
  l.code.fill(0xC1);
  l.code[0] = 0xC1;
  dec_list(l);
  EXPECT_EQ(l.line.size(), 7 + std::string("DISPLAY \"").size() + 255 + 1);
  // A long ON ... GO TO is listed whole.
  Lister m;
  m.single = true;
  m.code[0] = 0x01;
  m.code[1] = 0xE1;
  m.code[2] = 100;
  dec_list(m);
  EXPECT_NE(m.line.find(", 0, 0"), std::string::npos);
  EXPECT_LT(m.line.size(), 7 + 12 + 100 * 4u);
}

// Full mode over a fake library of segments.
std::string list_full(const std::vector<std::vector<int>>& segments, ListEnd* end = nullptr,
                      int program = 7) {
  std::string out;
  Lister l;
  auto fill = [&](int s, SegmentCode& code) {
    if (s >= static_cast<int>(segments.size())) return false;
    code.fill(0);
    for (std::size_t i = 0; i < segments[s].size(); ++i) code[i] = static_cast<std::uint8_t>(segments[s][i]);
    return true;
  };
  fill(0, l.code);
  l.segments_left = static_cast<int>(segments.size());
  l.program = program;
  l.load = fill;
  l.print = [&](std::string_view t) { out += t; };
  const ListEnd e = dec_list(l);
  if (end != nullptr) *end = e;
  return out;
}

TEST(Lister, FullListingNumbersEveryStatementAndFollowsSegments) {
  ListEnd end;
  const std::string out = list_full({{0x42, 0x05, 0x92, 0x61, 0x9C, 0x08, 0xCB, 0xCB, 0x8F},
                                     {0x01, 0x02, 0x98, 0x00, 0x8E}},
                                    &end);
  EXPECT_EQ(end, ListEnd::kEnd);
  EXPECT_EQ(out,
            "     0 N1 = N2 + 5\n"
            "     4 GO TO 8 \n"
            "     6 NOP\n"
            "     7 NOP\n"
            "     8\n"
            "       .NEXT\n"
            "  1000 IF 1 = 2 GO TO 1000 \n"
            "  1004 RETURN\n"
            "  1005 \n"
            "     END 007");
}

TEST(Lister, HexListsTheRestOfTheSegmentFourBytesALine) {
  std::vector<int> seg0(256, 0xAB);
  seg0[0] = 0xCB;
  seg0[1] = 0xB0;
  const std::string out = list_full({seg0, {0x8E}});
  EXPECT_TRUE(out.starts_with("     0 NOP\n"
                              "     1 HEX B0\n"
                              "     2 HEX AB, AB, AB, AB\n"
                              "     6 HEX AB, AB, AB, AB\n"))
      << out;
  EXPECT_NE(out.find("   254 HEX AB, AB\n  1000 RETURN\n  1001 \n     END 007"), std::string::npos);
}

TEST(Lister, UnknownOpcodeEndsTheListingWithWhatCameBefore) {
  ListEnd end;
  const std::string out = list_full({{0xCB, 0xFE, 0xCB}}, &end);
  EXPECT_EQ(end, ListEnd::kUnknown);
  EXPECT_EQ(out, "     0 NOP\n     1 \nUNKNOWN at --->\n1\nFE\n");
}

// A 0 byte ends the listing; when code or further segments follow it (a
// literal 0 in the code, say), the listing is not the whole program and
// says so in its end.
TEST(Lister, AZeroByteBeforeTheEndOfTheCodeCutsTheListingShort) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> segments;
    ListEnd end;
  } cases[] = {
      {"zeros to the end", {{0xCB, 0xCB}}, ListEnd::kEnd},
      {"code after the zero", {{0xCB, 0x00, 0x60, 0xCB}}, ListEnd::kCutShort},
      {"a segment after the zero", {{0xCB}, {0xCB}}, ListEnd::kCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListEnd end;
    const std::string out = list_full(c.segments, &end);
    EXPECT_EQ(end, c.end);
    EXPECT_TRUE(out.starts_with("     0 NOP\n")) << out;
  }
}

TEST(Lister, ASegmentThatCannotBeLoadedEndsTheListing) {
  std::string out;
  Lister l;
  l.code[0] = 0x8F;
  l.segments_left = 3;
  l.load = [](int, SegmentCode&) { return false; };
  l.print = [&](std::string_view t) { out += t; };
  EXPECT_EQ(dec_list(l), ListEnd::kLoadFailed);
  EXPECT_EQ(out, "     0 .NEXT\nCould not load segment 1\n");
}

// A minimal instance of an instruction from the opcode table's operand kinds.
std::vector<int> encode(int op) {
  std::vector<int> code{op};
  const auto& info = kOpTable[op];
  for (Opnd k : info.operands) {
    switch (k) {
      case Opnd::kNone: break;
      case Opnd::kByte:
      case Opnd::kFlag: code.push_back(0); break;
      case Opnd::kSysvar: code.push_back(50); break;
      case Opnd::kSlot:
      case Opnd::kMode:
      case Opnd::kSortArg: code.push_back(2); break;
      case Opnd::kBranch: code.push_back(0x40); break;
      case Opnd::kString: code.push_back('A'); break;
      case Opnd::kPicture: code.push_back(0x2A); break;
      case Opnd::kWidth: code.push_back(4); break;
      case Opnd::kOnGoto: code.insert(code.end(), {1, 0x40, 0}); break;
      case Opnd::kKind: code.push_back(1); break;
      case Opnd::kSubOp: break;
    }
  }
  return code;
}

// Every instruction the interpreter knows lists without UNKNOWN and ends
// where the table says it ends, so lister and interpreter agree on its
// length; sub-operations likewise.
TEST(Lister, AgreesWithTheOpcodeTableOnEveryInstructionLength) {
  std::vector<std::vector<int>> forms;
  for (int op = 1; op < 256; ++op) {
    if (!kOpTable[op].legal && op != 0x8A) continue;
    if (kOpTable[op].mnemonic.empty() || kOpTable[op].operands[0] == Opnd::kSubOp) continue;
    if (kOpTable[op].mnemonic.starts_with("NOP.") || op == 0xD4) continue;  // lister: unknown
    forms.push_back(encode(op));
  }
  for (const auto& s : kSubOps) {
    std::vector<int> code{s.opcode, s.sub};
    for (Opnd k : s.operands) {
      if (k == Opnd::kBranch) code.push_back(0x40);
      else if (k == Opnd::kMode || k == Opnd::kSlot) code.push_back(2);
      else if (k == Opnd::kByte) code.push_back(0);
    }
    forms.push_back(code);
  }
  for (const auto& code : forms) {
    Lister l;
    l.single = true;
    for (std::size_t i = 0; i < code.size(); ++i) l.code[i] = static_cast<std::uint8_t>(code[i]);
    EXPECT_EQ(dec_list(l), ListEnd::kEnd) << std::hex << code[0];
    EXPECT_EQ(l.line.find("UNKNOWN"), std::string::npos) << l.line;
    EXPECT_EQ(l.pos, static_cast<int>(code.size())) << std::hex << code[0] << " " << l.line;
  }
}

}  // namespace
}  // namespace interp::monitor
