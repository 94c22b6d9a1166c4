// The IL monitor in a running interpreter on a pseudo-terminal: -t stops
// before the instruction at its location and the status line shows the
// stop; commands resume, trace, unload or end the program; ^D and the
// error offer enter the monitor; a stop leaves the program's terminal as it
// found it; slave printing is switched off for a stop and on again.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "interp/term/omt_screen.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/pty_program.h"
#include "tools/ilasm/ilasm.h"

namespace {

using interp::term::OmtScreen;
using testsupport::PtyProgram;

// Each program is program 203 of a library of its own, started with -P.
// Output goes to row 5 at columns the program chooses: on a native
// terminal a stop leaves the cursor at home.
constexpr const char* kPrograms = R"(
.library MON 20
.program 203 STEPS
a:      5
        0
        CURSOR AT
        DISPLAY LIT "A"
b:      5
        1
        CURSOR AT
        DISPLAY LIT "B"
        5
        2
        CURSOR AT
        DISPLAY LIT "C"
        ESC
.library LOOP 21
.program 203 LOOP
loop:   N1
        1
        +
        N1=
        5
        N1
        CURSOR AT
        DISPLAY LIT "x"
        GO TO loop
.library KEYS 22
.program 203 KEYS
        5
        0
        CURSOR AT
        DISPLAY LIT "?"
        10
        ENTER A
after:  5
        1
        CURSOR AT
        DISPLAY LIT "!"
        ESC
.library BAD 23
.program 203 BAD
        NOP
bad:
        .byte 0xE3
.library SAME 24
.program 203 SAME
        5
        0
        CURSOR AT
        DISPLAY LIT "r"
        1
        ENTER A
        FIELD 1 #17
        LET CHAR
        FIELD 1 #23
        LET LENGTH
        FIELD 1 #5
        LET STATUS
        FIELD 1 #99
        REM=
        FIELD 1 #2
        LET CAN
        FIELD 1 #2
        LET ESC
stop:   SYSVAR CHAR
        SYSVAR LENGTH
        SYSVAR STATUS
        REM
        SYSVAR CAN
        SYSVAR ESC
        DISPLAY FMT 0 3.0
        DISPLAY FMT 0 3.0
        DISPLAY FMT 0 3.0
        DISPLAY FMT 0 3.0
        DISPLAY FMT 0 3.0
        DISPLAY FMT 0 3.0
        DISPLAY LIT "w"
        1
        ENTER A
        ESC
.library SLAVE 25
.program 203 SLAVE
        DEVICE ON
        DISPLAY LIT "p"
q:      DISPLAY LIT "q"
        DEVICE OFF
        DISPLAY LIT "t"
        ESC
)";

// "PVOL-LIB-PROG-SEG-BYTE" of a label of program 203 in library lib.
std::string target(const std::string& lib, const std::string& label) {
  static const ilasm::Assembly assembly = ilasm::assemble(kPrograms);
  for (const auto& l : assembly.libraries) {
    if (l.name != lib) continue;
    const auto& [seg, byte] = l.programs.at(0).labels.at(label);
    char text[32];
    std::snprintf(text, sizeof text, "00-%02d-203-%02d-%02X", l.number, seg, byte);
    return text;
  }
  return "";
}

// The two hexadecimal digits of a label's offset.
std::string byte_of(const std::string& lib, const std::string& label) { return target(lib, label).substr(13); }

std::string wire(const std::string& text) {
  std::string w = text;
  for (char& c : w) c = static_cast<char>(c | 0x80);
  return w;
}

class MonitorRunTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    store(kPrograms);
  }

  // Starts mokal on the pty with args, TERM t630 (a native terminal).
  static bool start(PtyProgram& p, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    testsupport::PtyOptions options;
    options.stdout_on_pty = true;
    options.screen_model = true;
    options.env = {{"TERM", "t630"}};
    for (const auto& e : env) options.env.push_back(e);
    options.unset_env = {"KWE_SERVER", "OMT_TERM"};
    std::vector<std::string> argv{std::string(MOKAL_BINARY_DIR) + "/interp/mokal"};
    argv.insert(argv.end(), args.begin(), args.end());
    return p.start(argv, options);
  }

  // Starts program 203 of lib stopped at label.
  static bool start_at(PtyProgram& p, const std::string& lib, const std::string& label,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return start(p, {"-l", lib, "-P", "X", "-t", target(lib, label)}, env);
  }

  // Waits for a stop whose status line shows text.
  static bool wait_stop(PtyProgram& p, const std::string& text = "Command:") {
    return p.wait_screen([&](const OmtScreen& s) {
      const std::string row = s.row_text(0);
      return row.find("Command:") != std::string::npos && row.find(text) != std::string::npos;
    });
  }

  static bool wait_row(PtyProgram& p, int row, const std::string& text) {
    return p.wait_screen([&](const OmtScreen& s) { return s.row_text(row) == text; });
  }
};

TEST_F(MonitorRunTest, TargetStopsBeforeItsInstruction) {
  PtyProgram p;
  ASSERT_TRUE(start_at(p, "MON", "b"));
  ASSERT_TRUE(wait_stop(p)) << p.screen().dump_text();
  const std::string status = p.screen().row_text(0);
  for (const std::string& field : {std::string("** break USER 00 ** PVOL: 00 LIB: 20 PROG: 203 SEG: 00 BYTE: ") +
                                   byte_of("MON", "b") + "  Command:"})
    EXPECT_EQ(status, " " + field);
  EXPECT_EQ(p.screen().row_text(5), "A") << "B is not yet written";
  p.type("U\r");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(p.screen().row_text(5), "ABC");
  EXPECT_EQ(p.screen().row_text(0), "") << "on a native terminal the status line is erased";
}

// L stops when execution comes back to the location, Ln the n-th time; Q
// ends the program as an unhandled ESCAPE does (with -P: the end).
TEST_F(MonitorRunTest, LoopAndQuit) {
  struct Case {
    const char* keys;
    const char* shown;  // row 5 at the second stop
  } cases[] = {{"L\r", " x"}, {"L1\r", " x"}, {"L2\r", " xx"}, {"l3\r", " xxx"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    PtyProgram p;
    ASSERT_TRUE(start_at(p, "LOOP", "loop"));
    ASSERT_TRUE(wait_stop(p));
    p.type(c.keys);
    ASSERT_TRUE(p.wait_screen([&](const OmtScreen& s) {
      return s.row_text(0).find("Command:") != std::string::npos && s.row_text(5) == c.shown;
    })) << p.screen().dump_text();
    p.type("Q\r");
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.screen().row_text(5), c.shown) << "nothing ran after Q";
  }
}

// TR shows a trace line on the status line at every statement boundary;
// a typed key stops it and is the first character of the next command.
TEST_F(MonitorRunTest, TraceUntilAKey) {
  PtyProgram p;
  ASSERT_TRUE(start_at(p, "LOOP", "loop"));
  ASSERT_TRUE(wait_stop(p));
  p.type("TR\r");
  const std::string lead = wire("\x1b" "d");
  const auto traces = [&] {
    std::vector<std::string> lines;
    const std::string& t = p.terminal();
    for (std::size_t at = t.find(lead); at != std::string::npos; at = t.find(lead, at + 1)) {
      const std::size_t end = t.find('\x9d', at);
      if (end == std::string::npos) break;
      std::string line = t.substr(at + 2, end - at - 2);
      for (char& ch : line) ch = static_cast<char>(ch & 0x7F);
      lines.push_back(line);
    }
    return lines;
  };
  ASSERT_TRUE(p.wait_until([&] { return traces().size() >= 6; }));
  p.type("Q");
  ASSERT_TRUE(p.wait_screen([](const OmtScreen& s) { return s.row_text(0).ends_with("Command: Q"); }))
      << p.screen().dump_text();
  // The four statements of the loop in turn (the first line is the
  // stop's); the x's shown are the DISPLAYs traced.
  const std::vector<std::string> lines = traces();
  int displays = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 15), lines[(i - 1) % 4 + 1].substr(0, 15)) << i;
    displays += lines[i].find("DISPLAY") != std::string::npos ? 1 : 0;
  }
  const std::string loop = "00:21:203:00:" + byte_of("LOOP", "loop");
  EXPECT_TRUE(lines[0].starts_with(loop) && lines[4].starts_with(loop)) << lines[0] << " / " << lines[4];
  p.type("\r");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(p.screen().row_text(5), " " + std::string(static_cast<std::size_t>(displays), 'x'));
}

// With -I, ^D typed during a key read ends it as LF and the monitor stops
// before the next instruction; without -I it is no key at all.
TEST_F(MonitorRunTest, ControlDEntersTheMonitorOnlyWithI) {
  {
    PtyProgram p;
    ASSERT_TRUE(start(p, {"-I", "-l", "KEYS", "-P", "X"}));
    ASSERT_TRUE(wait_row(p, 5, "?"));
    p.type("\x04");
    ASSERT_TRUE(wait_stop(p, "BYTE: " + byte_of("KEYS", "after"))) << p.screen().dump_text();
    p.type("U\r");
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.screen().row_text(5), "?!");
  }
  PtyProgram p;
  ASSERT_TRUE(start(p, {"-l", "KEYS", "-P", "X"}));
  ASSERT_TRUE(wait_row(p, 5, "?"));
  p.type("\x04");
  p.type("\r");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(p.terminal().find(wire("Command:")), std::string::npos);
}

// With -I a run-time error offers the monitor, which stops at the failing
// location.
TEST_F(MonitorRunTest, ErrorOfferStopsAtTheFailingLocation) {
  PtyProgram p;
  ASSERT_TRUE(start(p, {"-I", "-l", "BAD", "-P", "X"}));
  ASSERT_TRUE(p.wait_for(wire("Press <ENTER> to enter IL-monitor ")));
  p.type("\r\r");
  ASSERT_TRUE(wait_stop(p, "PROG: 203 SEG: 00 BYTE: " + byte_of("BAD", "bad"))) << p.screen().dump_text();
  p.type("U\r");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_NE(log().find("Illegal instruction - hex E3"), std::string::npos);
}

// CHAR, LENGTH, STATUS, REM, CAN and ESC are the program's again after a
// stop, and the terminal's modes as they were: also after a shell and
// after an error report inside it (a shell that cannot be run).
TEST_F(MonitorRunTest, AStopLeavesTheProgramsStateAsItWas) {
  struct Case {
    const char* what;
    std::string shell;     // SHELL
    std::string commands;  // typed at the stop, before U
    std::string after;     // typed when this appears, if not empty
    std::string then;
  } cases[] = {
      {"a resume", "/bin/sh", "", "", ""},
      {"help and a page", "/bin/sh", "?\r/1\r", "", ""},
      {"a shell", "/bin/sh", "!\r", "shell> ", "exit\r"},
      {"a shell that cannot be run", "/nonexistent/shell", "!\r", "CALLUNIX error", "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyProgram p;
    ASSERT_TRUE(start_at(p, "SAME", "stop", {{"SHELL", c.shell}, {"PS1", "shell> "}}));
    ASSERT_TRUE(wait_row(p, 5, "r"));
    const termios before = p.modes();
    p.type("\r");
    ASSERT_TRUE(wait_stop(p));
    if (!c.commands.empty()) p.type(c.commands);
    if (!c.after.empty()) {
      ASSERT_TRUE(p.wait_screen([&](const OmtScreen& s) { return s.dump_text().find(c.after) != std::string::npos; }))
          << p.screen().dump_text();
      p.type(c.then);
    }
    ASSERT_TRUE(wait_stop(p));
    p.type("U\r");
    // ESC, CAN, REM, STATUS, LENGTH, CHAR (the stack's order).
    ASSERT_TRUE(p.wait_for(wire("\t  2\t  2\t 99\t  5\t 23\t 17w"))) << p.screen().dump_text();
    EXPECT_TRUE(testsupport::same_modes(before, p.modes()));
    p.type("\r");
    EXPECT_EQ(p.wait_exit(), 0);
  }
}

// A terminate request during a stop ends the program (status 7) with the
// terminal's modes as they were at the start.
TEST_F(MonitorRunTest, TerminateDuringAStop) {
  PtyProgram p;
  ASSERT_TRUE(start_at(p, "MON", "b"));
  ASSERT_TRUE(wait_stop(p));
  p.signal(SIGUSR2);
  EXPECT_EQ(p.wait_exit(), 7);
  EXPECT_TRUE(testsupport::same_modes(p.modes_at_start(), p.modes()));
}

// A stop while slave printing is on switches it off (ESC ; 1 to the
// terminal) and on again (ESC ; 6, 7-bit) before the program goes on.
TEST_F(MonitorRunTest, SlavePrintingIsOffDuringAStop) {
  PtyProgram p;
  ASSERT_TRUE(start_at(p, "SLAVE", "q"));
  ASSERT_TRUE(wait_stop(p));
  p.type("U\r");
  EXPECT_EQ(p.wait_exit(), 0);
  const std::string& t = p.terminal();
  const std::size_t on = t.find("\x1b;6p");
  ASSERT_NE(on, std::string::npos) << "printer output is 7-bit";
  const std::size_t off = t.find(wire("\x1b;1"), on);
  const std::size_t status = t.find(wire("Command:"), on);
  const std::size_t again = t.find("\x1b;6q", on + 1);
  const std::size_t end = t.find(wire("\x1b;1") + wire("t"), on);
  EXPECT_LT(off, status) << "off before the monitor draws";
  EXPECT_LT(status, again) << "on again after the stop";
  EXPECT_LT(again, end);
  EXPECT_NE(end, std::string::npos);
}

}  // namespace
