// Screen output: the exact bytes that reach the terminal for DISPLAY, the
// field-control verbs, cursor moves and every display control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interp/term/term_probe_run.h"

namespace {

using termtest::probe_output;
using termtest::wire;

// One row of the table: the steps run in order within a single probe call, so a later step sees
// what an earlier one left behind, as BACK does after a field or after STAY.
struct Case {
  const char* what;
  std::vector<std::string> steps;
  std::string bytes;
};

// BACK, REJECT and PAD work from the length of the last field: after AB, BACK writes two ESC D and
// a PAD to 5 adds 5 - 2 = 3 blanks, while a PAD to 1 after ABC has nothing to add.
TEST(TermOutput, FieldsAndVerbsWriteExactBytes) {
  // Addresses and counts travel as the value plus 32: row 5 is '%' (37) and column 10 is '*' (42).
  // Through the adapter one sequence moves at most 80, sent as 'p' (112), so 200 is split into 80
  // + 80 + 40, the last sent as 'H' (72).
  const std::vector<Case> cases = {
      {"field after an HT", {"str1:AB"}, wire("\tAB")},
      {"field after STAY starts at the cursor", {"stay", "str1:AB"}, wire("AB")},
      {"field on the printer: 7-bit, no HT", {"port:2", "str1:AB"}, "AB"},
      {"string", {"str0:Hi"}, wire("Hi")},
      {"BACK moves left over the last field", {"str1:AB", "back"}, wire("\tAB\x1b" "D\x1b" "D")},
      {"BACK after STAY does nothing", {"stay", "back"}, ""},
      {"REJECT rings and erases", {"str1:A", "reject"}, wire("\tA\a\b \b")},
      {"REJECT after STAY only rings", {"stay", "reject"}, wire("\a")},
      {"PAD to the right of CHAR", {"str1:AB", "pad:5"}, wire("\tAB   ")},
      {"PAD left of CHAR writes nothing", {"str1:ABC", "pad:1"}, wire("\tABC")},
      {"cursor row and column", {"cursor:5:10"}, wire("\x1bX%\x1bY*")},
      {"cursor column only", {"cursor:-1:0"}, wire("\x1bY ")},
      {"counted move without the adapter", {"dctl:7:3"}, wire("\x1b" "A\x1b" "A\x1b" "A")},
      {"a count of 0 writes nothing", {"dctl:9:0"}, ""},
      {"counted move through the adapter", {"adapter", "dctl:7:200"}, "\x1b$4p\x1b$4p\x1b$4H"},
      {"right through the adapter", {"adapter", "dctl:10:80"}, "\x1b$7p"},
      {"repeated character", {"repeat:c1"}, wire("AA")},
      {"repeated control pair", {"repeat:48"}, wire("\x1bH\x1bH")},
      {"CR as column address on model 8", {"model:8", "dctl:1:1"}, wire("\x1bY ")},
      {"printer: DOWN, CLEAR, RESET", {"port:2", "dctl:6:2", "dctl:4:1", "dctl:5:1"}, "\n\n\x0b\x0c"},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_output(c.steps), c.bytes) << c.what;
}

TEST(TermOutput, EveryDisplayControlCode) {
  // Code 2 needs the explicit length 9 because its text holds a NUL, where a plain literal would
  // end. Literals such as "\x1b" "B" are split because B would otherwise be read as another hex
  // digit of the escape.
  const std::vector<std::pair<int, std::string>> codes = {
      {0, "\r\n"},      {1, "\r"},      {2, std::string("\x1b!\0\r\x1b" "B\x1b!\x06", 9)},
      {3, "\r\n"},      {4, "\x1bJ"},   {5, "\x1bK"},  {6, "\x1b" "B"},  {7, "\x1b" "A"},
      {8, "\t"},        {9, "\x1b" "D"}, {10, "\x1b" "C"}, {11, "\x1b("}, {12, "\x1b)"},
      {13, "\b \b"},    {16, "\x1bH"}, {17, "\a"},
      {18, "\x1bL"},    {19, "\x1bM"},  {20, "\x1bN"}, {21, "\x1bO"}, {22, "\x1b" "1"},
      {23, "\x0e"},     {24, "\x0f"},   {28, "\x1b" "3"},
  };
  for (const auto& [code, text] : codes)
    EXPECT_EQ(probe_output({"dctl:" + std::to_string(code) + ":1"}), wire(text)) << "code " << code;
}

// DEVICE ON and OFF (codes 14 and 15) switch to the printer port and back;
// with no printer assigned the terminal's printer is switched by ESC ; 6 on
// the printer port (7-bit) and ESC ; 1 on the user port (8-bit). OFF on the
// user port does nothing.
TEST(TermOutput, DeviceOnAndOffSwitchTheTerminalsPrinter) {
  EXPECT_EQ(probe_output({"dctl:14:1", "str0:AB", "dctl:15:1", "str0:C"}),
            "\x1b;6AB" + wire("\x1b;1") + wire("C"));
  EXPECT_EQ(probe_output({"dctl:15:1", "str0:C"}), wire("C"));
}

TEST(TermOutput, NoDisplayControlRaisesError23) {
  for (int code : {25, 26, 27, 30}) {
    std::string err;
    // The report is shown, and the program goes on from its restart point.
    const std::string out = probe_output({"dctl:" + std::to_string(code) + ":1", "str0:x"}, &err);
    // Only the end is compared, since the error report comes before the x.
    EXPECT_TRUE(out.ends_with(wire("x"))) << out;
    char hex[8];
    // The message gives the code in two hex digits, so 25 is looked for as 19 and 30 as 1E.
    std::snprintf(hex, sizeof hex, "%02X", code);
    EXPECT_NE(err.find(std::string("Invalid display sequence - hex ") + hex), std::string::npos) << err;
    EXPECT_NE(err.find("restart"), std::string::npos);
  }
}

TEST(TermOutput, BufferFlushesWhenFullOrAtALineFeed) {
  std::string err;
  (void)probe_output({"fill:4095", "pending", "fill:1", "pending", "putc:41", "putc:0a", "pending",
                      "putc:41", "putc:8a", "pending"},
                     &err);
  // 4095 bytes still wait; the 4096th empties the buffer.
  EXPECT_NE(err.find("pending=4095\n> fill:1\n> pending\npending=0\n"), std::string::npos) << err;
  // A line feed left unflushed would show as 2 pending bytes, or as 1 if only the bytes before it
  // had gone out. The second round sends 8a, a line feed with bit 7 set.
  EXPECT_EQ(err.find("pending=1"), std::string::npos) << err;
  EXPECT_EQ(err.find("pending=2"), std::string::npos) << err;
}

TEST(TermOutput, AWriteErrorEndsTheSessionOnce) {
  testsupport::PtyProgram p;
  ASSERT_TRUE(termtest::start_probe(p, {"full", "str0:x", "str0:y"}));
  // Before start-up completes a stop ends the program at once (status 1).
  EXPECT_EQ(p.wait_exit(), 1);
  // The probe echoes a step before running it, so x was begun and y never was.
  EXPECT_NE(p.err().find("> str0:x\n"), std::string::npos) << p.err();
  EXPECT_EQ(p.err().find("> str0:y\n"), std::string::npos) << p.err();
}

TEST(TermOutput, FieldDisplaySetsChar) {
  std::string err;
  (void)probe_output({"str1:ABC", "char", "str2:xy", "char", "stay", "char"}, &err);
  // The two-character str2 step leaves CHAR at 3, not 2. STAY makes it 255, the state in which
  // BACK writes nothing and REJECT only rings.
  EXPECT_NE(err.find("char=3\n> str2:xy\n> char\nchar=3\n> stay\n> char\nchar=255"),
            std::string::npos)
      << err;
}

}  // namespace
