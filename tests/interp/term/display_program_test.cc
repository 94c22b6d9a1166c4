// IL programs that show and read fields, run by the interpreter on a pty:
// the bytes DISPLAY, the display controls and CURSOR AT write, ENTER and
// EDIT of alpha and numeric fields with the values they store (shown back
// by the program), and ESCAPE and CANCEL typed inside ENTER taking their
// WHEN vectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

#include "interp/term/omt_screen.h"

#include "tests/interp/term/term_probe_run.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/pty_program.h"

namespace {

using termtest::wire;
using testsupport::PtyProgram;

// Keys typed once the text has appeared (on standard output, wire form).
struct Typed {
  std::string after;
  std::string keys;
};

struct Outcome {
  int status = -1;
  std::string out;  // standard output: the screen bytes
  std::string log;  // what the run added to the error log
};

// How a run whose program left the cursor on a row it wrote ends: at the
// start of the next row, so that the shell's prompt overwrites nothing.
const std::string kFreshLine = wire("\r\n");

class DisplayProgramTest : public testsupport::MokalRunTest {
 protected:
  // Stores body as program 203 of a library of its own and runs it on a
  // pty, typing the keys.
  Outcome run(const std::string& body, const std::vector<Typed>& typed = {},
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const int number = 20 + libraries_++;
    const std::string lib = "DISP" + std::to_string(number);
    store(".library " + lib + " " + std::to_string(number) + "\n.program 203\n" + body);
    return run_mokal({"-l", lib, "-P", "X"}, typed, env);
  }

  // Runs the interpreter with args on a pty, typing the keys.
  Outcome run_mokal(const std::vector<std::string>& args, const std::vector<Typed>& typed,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    PtyProgram p;
    testsupport::PtyOptions options;
    options.env.emplace_back("TERM", "t630");
    for (const auto& e : env) options.env.push_back(e);
    options.unset_env.emplace_back("KWE_SERVER");
    Outcome r;
    const std::size_t logged = log().size();
    std::vector<std::string> argv{std::string(MOKAL_BINARY_DIR) + "/interp/mokal"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!p.start(argv, options)) return r;
    for (const Typed& t : typed) {
      if (!p.wait_for(wire(t.after))) {
        r.out = "<no " + t.after + "> " + p.out();
        return r;
      }
      p.type(t.keys);
    }
    r.status = p.wait_exit();
    // Every run ends with the terminal's reset; the cases compare what
    // came before it.
    r.out = p.out();
    if (r.out.ends_with(wire("\x1b" "c")))
      r.out.resize(r.out.size() - 2);
    else
      r.out += "<no reset at the end>";
    r.log = log().substr(logged);
    return r;
  }

  int libraries_ = 0;
};

TEST_F(DisplayProgramTest, DisplayStatementsWriteExactBytes) {
  struct Case {
    const char* what;
    std::string body;
    std::string bytes;
  } cases[] = {
      {"literal after STAY: no HT", "DISPLAY LIT \"Hi\"\n", wire("Hi") + kFreshLine},
      {"buffer field after an HT", "STR= A, \"XY\"\nDISPLAY A\n", wire("\tXY") + kFreshLine},
      {"an indexed buffer moves its pointer first",
       "STR= R, \"ABCDEF\"\nINIT RP\n4\nDISPLAY R[]\nDISPLAY R\n", wire("\tEF\t") + kFreshLine},
      {"display control 8 three times", "3\nDCTL N 8\n", wire("\t\t\t") + kFreshLine},
      {"display control count 0", "0\nDCTL N 26\nDISPLAY LIT \"ok\"\n", wire("ok") + kFreshLine},
      {"cursor at row 5, column 10", "5\n10\nCURSOR AT\n", wire("\x1bX%\x1bY*") + kFreshLine},
      {"home, clear, NL", "HOME\nCLEAR\nNL\n", wire("\x1bH\x1bJ\r\n")},
      {"form feed clears the screen", "FORMF\n", wire("\x1bK")},
      {"attribute", "6\nATT\n", wire("\x1b!\x06") + kFreshLine},
      {"character below 0x80 behind the lead-in", "DCH 0x48\n", wire("\x1bH")},
      {"character 30 is a sequence", "DCH 30\n", std::string("\x9b\xe4\x80")},
      {"character counted", "3\nDCH N 0xC1\n", wire("AAA") + kFreshLine},
      {"number under an edit format", "FIELD 2, #12345\nDISPLAY FMT 0x01 5.2\n",
       wire("\t   123.45") + kFreshLine},
      {"STAY, field, BACK, PAD", "DISPLAY LIT \"abc\"\nBACK\n5\nPAD\n", wire("abc\x1b" "D\x1b" "D\x1b" "D") + kFreshLine},
      {"PAD right of the field", "STR= A, \"XY\"\nDISPLAY A\n6\nPAD\n", wire("\tXY    ") + kFreshLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.body + "ESC\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.out, c.bytes);
    EXPECT_EQ(r.log, "");
  }
}

TEST_F(DisplayProgramTest, EditThroughTheLineEditorStartsAfterTheShownValue) {
  const Outcome r = run("STR= A, \"ABCD\"\nDISPLAY LIT \"?\"\n8\nEDIT A\nDISPLAY A\nESC\n",
                        {{"?", "\x1a\x1ax\r"}}, {{"KWE_EDIT", ""}});
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.out, wire("?\tABCD\b\bxD\tABxD") + kFreshLine);
  EXPECT_EQ(r.log, "");
}

TEST_F(DisplayProgramTest, RefusedStatementsReportOnce) {
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"no display control, twice", "2\nDCTL N 26\n", "Invalid display sequence - hex 1A"},
      {"CURSOR AT with one cell", "5\nCURSOR AT\n", "Arithmetic stack underflow"},
      {"a row that one byte cannot carry", "FIELD 2, #261\n0\nCURSOR AT\n",
       "Invalid display sequence - hex 1D"},
      {"ENTER into a literal", "5\nENTER \"abc\"\n", "Buffer Overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.body + "DISPLAY LIT \"after\"\nESC\n");
    EXPECT_EQ(r.status, 0);
    const std::size_t at = r.log.find(c.error);
    EXPECT_NE(at, std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("KWE SYSTEM ERROR", r.log.find("KWE SYSTEM ERROR") + 1), std::string::npos)
        << r.log;
    EXPECT_EQ(r.out.find(wire("after")), std::string::npos);
  }
}

// The demo of the run command asks for a name and a number on a terminal.
// It lays out its fields itself, so a native t630 (the adapter's screen
// model reading the stream) shows every line in its place.
TEST_F(DisplayProgramTest, TheDemoAsksOnATerminal) {
  store(testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/scripts/demo.il"));
  const Outcome r = run_mokal({"-l", "DEMO", "-P", "HELLO", "-N", "1"},
                              {{"A number:", "Ann\r"}, {"Ann", "21\r"}});
  EXPECT_EQ(r.status, 0) << r.log;
  interp::term::OmtScreen model;
  model.reset();
  model.feed(r.out);
  const std::vector<std::string> rows = {"MOKAL runtime demo", "", "Your name: Ann", "A number:      21", "",
                                         "Hello, Ann!", "Twice your number:       42", "", "Goodbye."};
  for (std::size_t row = 0; row < rows.size(); ++row) EXPECT_EQ(model.row_text(static_cast<int>(row)), rows[row]);
  EXPECT_EQ(r.log, "");
}

// The page dump of system routine -248 on a t630: every line of the dump
// starts in column 0 of a row of its own, and the cursor ends at the start
// of the row below it (a line feed alone would move down in the same column
// and stair-case the dump across the screen).
TEST_F(DisplayProgramTest, ThePageDumpStartsEveryLineInColumnZero) {
  const Outcome r = run("HOME\nCLEAR\nSTR= R \"PAGE DUMP\"\n        2\n        LET F\n"
                        "        FIELD 2 #-248\n        GOSUB\nESC\n");
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.log, "");
  interp::term::OmtScreen model;
  model.reset();
  model.feed(r.out);
  EXPECT_EQ(model.row_text(0), "");
  for (int line = 0; line < 16; ++line) {
    char address[8];
    std::snprintf(address, sizeof address, "%02X   ", line * 16);
    EXPECT_EQ(model.row_text(1 + line).substr(0, 5), address) << "line " << line;
  }
  EXPECT_EQ(model.row_text(1).substr(0, 17), "00   D0 C1 C7 C5 ");
  EXPECT_NE(model.row_text(1).find("PAGE DUMP"), std::string::npos) << model.row_text(1);
  EXPECT_EQ(model.row, 17);
  EXPECT_EQ(model.col, 0);
}

// However a run ends, the cursor is left at the start of a row below every
// row the program drew, so that what comes next (the shell's prompt)
// overwrites nothing; a run that ended there already gets no extra line.
TEST_F(DisplayProgramTest, EveryEndLeavesTheCursorOnAFreshLineBelowTheScreen) {
  store(testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/scripts/demo.il"));
  const std::vector<std::string> demo = {"-l", "DEMO", "-P", "HELLO", "-N", "1"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<Typed> typed;
    std::vector<std::string> rows;  // the screen left, from row 0
    int end_row;
  } cases[] = {
      {"ESC at the first field", demo, {{"A number:", "\x1b"}},
       {"MOKAL runtime demo", "", "Your name:", "A number:"}, 4},
      {"ESC at the second field", demo, {{"A number:", "Ann\r"}, {"Ann", "\x1b"}},
       {"MOKAL runtime demo", "", "Your name: Ann", "A number:"}, 4},
      {"the program's own end", demo, {{"A number:", "Ann\r"}, {"Ann", "21\r"}},
       {"MOKAL runtime demo", "", "Your name: Ann", "A number:      21", "", "Hello, Ann!",
        "Twice your number:       42", "", "Goodbye."}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run_mokal(c.args, c.typed);
    EXPECT_EQ(r.status, 0) << r.log;
    interp::term::OmtScreen model;
    model.reset();
    model.feed(r.out);
    for (std::size_t row = 0; row < c.rows.size(); ++row)
      EXPECT_EQ(model.row_text(static_cast<int>(row)), c.rows[row]) << "row " << row;
    EXPECT_EQ(model.last_drawn_row(), static_cast<int>(c.rows.size()) - 1) << model.dump_text();
    EXPECT_EQ(model.row, c.end_row);
    EXPECT_EQ(model.col, 0);
  }
  // A run-time error ends the run with its report on the screen; the
  // cursor ends below that too.
  const Outcome r = run("5\nFIELD 1, #0\nCURSOR AT\nDISPLAY LIT \"below\"\n2\nFIELD 1, #0\nCURSOR AT\n"
                        "FIELD 2 #-300\nGOSUB\nESC\n");
  EXPECT_NE(r.log.find("No such program"), std::string::npos) << r.log;
  interp::term::OmtScreen model;
  model.reset();
  model.feed(r.out);
  EXPECT_EQ(model.row_text(5), "below");
  EXPECT_GT(model.row, model.last_drawn_row()) << model.dump_text();
  EXPECT_EQ(model.col, 0);
}

// Takes CHAR and LENGTH after an input, shows "=", then the two numbers,
// LENGTH first.
const char* kShowCharLength =
    "SYSVAR CHAR\nSYSVAR LENGTH\nDISPLAY LIT \"=\"\nDISPLAY FMT 0 2.0\nDISPLAY FMT 0 2.0\n";

TEST_F(DisplayProgramTest, EnterAndEditFields) {
  struct Case {
    const char* what;
    std::string body;         // before the input statement's prompt
    std::string input;        // the statement; then the program shows the result
    std::string keys;
    std::string bytes;        // what the input and the result wrote after the prompt, and the end
  } cases[] = {
      {"ENTER alpha: typing and BS", "", "10\nENTER A\nDISPLAY A\n", "ab\bcd\r",
       wire("\tab\b") + "\xA0" + wire("\bcd\tacd") + kFreshLine},
      {"ENTER alpha: the bell at the field's end", "", "3\nENTER A\nDISPLAY A\n", "abcd\r",
       wire("\tabc\a\tabc") + kFreshLine},
      // With no tab stops the HT before a field goes to the screen's last
      // cell: a field of one character there scrolls the screen and leaves
      // the cursor at the start of an empty row, where the run ends.
      {"ENTER alpha: DEL rejects what was typed", "", "5\nENTER A\nDISPLAY A\n", "ab\x7fz\r",
       wire("\tab\a\b \b\b \bz\tz")},
      {"EDIT alpha kept with CR", "STR= A, \"ABCD\"\n", "8\nEDIT A\nDISPLAY A\n", "\r",
       wire("\tABCD\tABCD") + kFreshLine},
      {"EDIT alpha: BS and a new last character", "STR= A, \"ABCD\"\n", "8\nEDIT A\nDISPLAY A\n",
       "\bX\r", wire("\tABCD\b") + "\xA0" + wire("\bX\tABCX") + kFreshLine},
      {"ENTER number under a picture", "", "ENTER FMT 5.2\nDISPLAY FMT 0 5.2\n", "12.5\r",
       wire("\t12.5\x1b" "D\x1b" "D\x1b" "D\x1b" "D   12.50\t   12.50") + kFreshLine},
      {"ENTER number: a wrong one is rejected", "", "ENTER FMT 2.0\nDISPLAY FMT 0 2.0\n", "1x\r7\r",
       wire("\t1x\a\b \b\b \b7\x1b" "D 7\t 7") + kFreshLine},
      {"EDIT number: the value is the start of the input", "FIELD 2, #1250\n",
       "EDIT FMT 5.2\nDISPLAY FMT 0 5.2\n", "\b\b75\r",
       wire("\t12.50   \x1b" "D\x1b" "D\x1b" "D\b") + "\xA0" + wire("\b\b") + "\xA0" +
           wire("\b75\x1b" "D\x1b" "D\x1b" "D\x1b" "D\x1b" "D   12.75\t   12.75") + kFreshLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.body + "DISPLAY LIT \"?\"\n" + c.input + "ESC\n", {{"?", c.keys}});
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.out, wire("?") + c.bytes);
    EXPECT_EQ(r.log, "");
  }
}

TEST_F(DisplayProgramTest, CharAndLengthAfterInput) {
  struct Case {
    const char* what;
    std::string input;
    std::string keys;
    std::string shown;  // CHAR and LENGTH as the program shows them
  } cases[] = {
      {"ENTER alpha", "10\nENTER A\n", "abc\r", "\t 3\t 3"},
      {"EDIT alpha kept", "STR= A, \"ABCD\"\nDISPLAY LIT \"!\"\n8\nEDIT A\n", "\r", "\t 4\t 4"},
      {"empty number", "ENTER FMT 3.0\nN=\n", "\r", "\t 0\t 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r =
        run("DISPLAY LIT \"?\"\n" + c.input + kShowCharLength + "ESC\n",
            {{"?", c.keys}});
    EXPECT_EQ(r.status, 0) << r.log;
    const std::size_t at = r.out.rfind(wire("="));
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + 1), wire(c.shown) + kFreshLine);
  }
}

TEST_F(DisplayProgramTest, EscapeAndCancelInsideEnterTakeTheirWhenVectors) {
  const std::string body =
      "        WHENGO ESCAPE esc\n"
      "        WHENGO CANCEL can\n"
      "        DISPLAY LIT \"?\"\n"
      "        10\n"
      "        ENTER A\n"
      "        DISPLAY LIT \"typed\"\n"
      "        GO TO end\n"
      "esc:    DISPLAY LIT \"escape\"\n"
      "        SYSVAR STATUS\n"
      "        DISPLAY FMT 0 1.0\n"
      "        ESC\n"
      "can:    DISPLAY LIT \"cancel\"\n"
      "        SYSVAR STATUS\n"
      "        DISPLAY FMT 0 1.0\n"
      "end:    0\n"
      "        LET ESC\n"
      "        ESC\n";
  // The run's end adds a fresh line where the program left its cursor on
  // a row it wrote; a one-character field in the screen's last cell
  // scrolls the screen and leaves it on an empty row.
  struct Case {
    const char* what;
    std::string keys;
    std::string shown;
  } cases[] = {
      {"ESCAPE", "ab\x1b", "escape\t2"},
      {"CANCEL", "ab\x18", "cancel\t1"},
      {"no key of either", "ab\r", "typed\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(body, {{"?", c.keys}});
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.out, wire("?\tab" + c.shown));
    EXPECT_EQ(r.log, "");
  }
}

}  // namespace
