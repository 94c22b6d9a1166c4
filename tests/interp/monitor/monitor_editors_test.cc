// The IL monitor's editors and prompts on programs run by the loop with the
// monitor loaded, the keys typed on a pipe: changes made at a stop shown by
// the program's own output after the resume, the goto prompts, the trap and
// watch editors with their questions, the instruction break and the page
// editor at the partition's end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/term/term_state.h"
#include "tests/interp/monitor/monitor_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using namespace interp::monitor;
using monitortest::MonitorTest;
using monitortest::screen_of;
using monitortest::wire;

constexpr const char* kDel = "\x7f";
constexpr const char* kEsc = "\x1b";
constexpr const char* kCan = "\x18";

// Fields passed over with their values kept.
std::string keep(int n) { return std::string(static_cast<std::size_t>(n), '\r'); }
// A field's value replaced.
std::string type(const std::string& text) { return kDel + text + "\r"; }

class EditorsTest : public MonitorTest {
 protected:
  // Runs program 1 stopped before its first instruction with keys typed;
  // what the terminal got.
  std::string run_stopped(const std::string& program, const std::string& keys) {
    load(program);
    // No segment of an earlier program stays cached.
    seg_cache_free();
    EXPECT_TRUE(seg_cache_alloc());
    g_ilmon_loaded = 1;
    g_ilmon.run_mode = ILMON_STOP;
    return on_terminal(keys, [&] { run(0, 5, 1); });
  }

  // The BYTE field of the last status line.
  static std::string last_byte(const std::string& out) {
    const std::size_t at = out.rfind(wire("BYTE:"));
    if (at == std::string::npos || at + 10 > out.size()) return "";
    std::string digits = out.substr(at + 8, 2);
    for (char& ch : digits) ch = static_cast<char>(ch & 0x7F);
    return digits;
  }

  static int count_of(const std::string& out, const std::string& text) {
    int n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
};

// A change made at the stop is what the program sees after the resume: it
// clears the screen and shows the value on row 0. 7 N1= is one fused entry
// of the fast loop, which runs again once U has unloaded the monitor.
TEST_F(EditorsTest, ChangesReachTheProgram) {
  struct Case {
    const char* what;
    std::string keys;  // after E and its letter
    const char* show;  // the program's display of the value
    const char* row0;
  } cases[] = {
      {"EN: N5", "EN\r" + keep(5) + type("42") + kEsc, " N5\n DISPLAY FMT 0 3.0\n", " 42"},
      {"EP: STATUS as kept", "EP\r" + keep(21) + type("3") + kEsc, " SYSVAR STATUS\n DISPLAY FMT 0 3.0\n", "  3"},
      {"EI: the constant of a fused store", "EI\r" + type("09") + kEsc, " N1\n DISPLAY FMT 0 3.0\n", "  9"},
      {"EA: A", "EA\r" + keep(2) + type("NEW TEXT") + kEsc, " DISPLAY A\n", "NEW TEXT"},
      {"EF: F3", "EF\r" + keep(3) + type("77") + kEsc, " SYSVAR F3\n DISPLAY FMT 0 3.0\n", " 77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_monitor();
    const std::string program = std::string(".program 1\n 7\n N1=\n CLEAR\n STAY\n") + c.show + " ESC\n";
    const std::string out = run_stopped(program, c.keys + "U\r");
    EXPECT_EQ(stops_in(out), 2) << "two commands at one stop";
    EXPECT_EQ(screen_of(out)->row_text(0), c.row0) << screen_of(out)->dump_text();
  }
}

// EG: G0 taken by this user first, then G1 written; another user's G
// registers ring the bell and stay.
TEST_F(EditorsTest, GRegisterEditor) {
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(greg_attach(), 0);
  g_machine.user = 3;
  const std::string out = run_stopped(".program 1\n CLEAR\n STAY\n 1\n G[]\n DISPLAY FMT 0 5.0\n ESC\n",
                                      "EG\r" + type("3") + type("300") + std::string(kEsc) + "U\r");
  EXPECT_EQ(screen_of(out)->row_text(0), "  300");
  reset_monitor();
  ASSERT_TRUE(guarded([] { greg_store(255, 0); }));
  g_machine.user = 4;
  ASSERT_TRUE(guarded([] { greg_store(4, 0); }));  // another user of the table
  g_machine.user = 3;
  const std::string refused = run_stopped(".program 1\n ESC\n", "EG\r\r" + type("5") + std::string(kEsc) + "U\r");
  EXPECT_EQ(greg_peek(1), 300);
  EXPECT_NE(refused.find(wire("\a")), std::string::npos);
  g_machine.user = 4;
  g_lock_release();
  greg_detach();
}

// 1 N1= at 0-1, 2 N2= at 2-3, 3 N3= at 4-5, ESC at 6.
constexpr const char* kSteps = ".program 1\n 1\n N1=\n 2\n N2=\n 3\n N3=\n ESC\n";

TEST_F(EditorsTest, GotoPrompts) {
  // B changes only BYTE: the next stop is at byte 4 of the same segment.
  std::string out = run_stopped(kSteps, "B\r" + type("04") + "U\r");
  EXPECT_EQ(stops_in(out), 2);
  EXPECT_EQ(last_byte(out), "04");
  EXPECT_EQ(page().n[3], 3);

  // CANCEL at SEG of S goes back to PROG, which now takes the answer.
  reset_monitor();
  out = run_stopped(kSteps, "S\r" + std::string(kCan) + type("009") + keep(2));
  EXPECT_EQ(stops_in(out), 1) << "resumed at a target never reached";
  EXPECT_EQ(g_ilmon.goto_pvol, 0);
  EXPECT_EQ(g_ilmon.goto_lib, 5);
  EXPECT_EQ(g_ilmon.goto_prog, 9);
  EXPECT_EQ(g_ilmon.goto_seg, 0);
  EXPECT_EQ(g_ilmon.goto_byte, 0);

  // CANCEL at PVOL ends the prompts without resuming; ESCAPE in a field
  // stores the value shown there and stays stopped.
  reset_monitor();
  out = run_stopped(kSteps, "G\r" + std::string(kCan) + "P\r" + kDel + "012" + kEsc + "U\r");
  EXPECT_EQ(stops_in(out), 3);
  EXPECT_EQ(g_ilmon.goto_prog, 12);
  EXPECT_EQ(g_ilmon.goto_seg, 0);
  EXPECT_EQ(page().n[3], 3);
}

// EB: 'y' is 'Y', other letters ring and ask again; a trap on a later
// location stops the program there with "trap".
TEST_F(EditorsTest, TrapEditor) {
  const std::string out = run_stopped(
      kSteps, "EB\rx\ry\r" + keep(1) + type("05") + type("001") + keep(1) + type("04") + kEsc + kEsc + "U\r");
  EXPECT_EQ(g_ilmon.trap_table[0].enabled, 1);
  EXPECT_EQ(g_ilmon.trap_table[0].byte, 4);
  EXPECT_EQ(stops_in(out), 3) << "EB and ESCAPE, then U at the trap";
  EXPECT_NE(out.find(wire("trap")), std::string::npos);
  EXPECT_EQ(last_byte(out), "04");
  EXPECT_GE(count_of(out, wire("\a")), 1);

  // CANCEL on PVOL asks Enabled again; 'n' switches the entry off and
  // leaves its other fields.
  reset_monitor();
  g_ilmon.trap_table[1] = {1, 0, 5, 1, 0, 2};
  (void)run_stopped(kSteps, "EB\rn\r" + std::string("y\r") + kCan + "n\r" + kEsc + "U\r");
  EXPECT_EQ(g_ilmon.trap_table[0].enabled, 0);
  EXPECT_EQ(g_ilmon.trap_table[1].enabled, 0);
  EXPECT_EQ(g_ilmon.trap_table[1].byte, 2);
}

// EM: a new entry offers Numeric, N0 and '='; out-of-range answers ring and
// are asked again with nothing stored; watches on 65 and 64 compare REM and
// REC.
TEST_F(EditorsTest, WatchEditor) {
  constexpr const char* kRemRec = ".program 1\n 9\n REM=\n 4\n REC=\n ESC\n";
  // Entry 0: Numeric, 66 refused, then 65 = 9; entry 1: 64 = 4.
  const std::string watch_rem = "y\r\r" + type("66") + type("65") + "\r" + type("9");
  const std::string watch_rec = "y\r\r" + type("64") + "\r" + type("4");
  const std::string out = run_stopped(kRemRec, "EM\r" + watch_rem + watch_rec + kEsc + kEsc + kEsc + "U\r");
  const watch_entry& rem = g_ilmon.watch_table[0];
  EXPECT_EQ(rem.kind, kWatchNumeric);
  EXPECT_EQ(rem.which, 65);
  EXPECT_EQ(rem.relation, '=');
  EXPECT_EQ(rem.location, sv::kRem);
  EXPECT_EQ(g_ilmon.watch_table[1].location, sv::kRec);
  EXPECT_EQ(stops_in(out), 4) << "EM and ESCAPE, then one command at each watch";
  EXPECT_EQ(count_of(out, wire("watch")), 2);
  EXPECT_GE(count_of(out, wire("\a")), 1);

  // A buffer field: buffer 0 and length 7 refused.
  reset_monitor();
  (void)run_stopped(kSteps, "EM\ry\r" + type("3") + type("0") + type("2") + type("010") + "\r" + type("7") +
                                type("2") + "\r" + type("01") + type("03") + kEsc + "U\r");
  const watch_entry& z = g_ilmon.watch_table[0];
  EXPECT_EQ(z.kind, kWatchBuffer);
  EXPECT_EQ(z.which, 2);
  EXPECT_EQ(z.offset, 10);
  EXPECT_EQ(z.buffer_type, kBufferNumber);
  EXPECT_EQ(z.length, 2);
  EXPECT_EQ(z.location, 1280 + 10);
  EXPECT_EQ(ilmon_watch_value_text(z), "01 03 ");

  // An alpha register and a system variable by their numbers in the lists.
  reset_monitor();
  const std::string lists = run_stopped(
      kSteps, "EM\ry\r" + type("2") + type("01") + "\r" + type("AB") + "y\r" + type("5") + type("26") + "\r" +
                  type("3") + kEsc + "U\r");
  EXPECT_EQ(ilmon_watch_location_text(g_ilmon.watch_table[0]), "KEY");
  EXPECT_EQ(ilmon_watch_value_text(g_ilmon.watch_table[0]), "AB");
  EXPECT_EQ(ilmon_watch_location_text(g_ilmon.watch_table[1]), "STATUS");
  EXPECT_EQ(g_ilmon.watch_table[1].location, sv::kStatus);
  EXPECT_NE(lists.find(wire(" 1. KEY")), std::string::npos);
  EXPECT_NE(lists.find(wire("Which Variable:")), std::string::npos);
}

// The list of system variables stays on the rows below its title: the
// watch table above it is not scrolled away.
TEST_F(EditorsTest, VariableListFitsTheScreen) {
  const std::string out = run_stopped(kSteps, "EM\ry\r" + type("5") + kEsc + "U\r");
  // The screen before the questions are erased (ESC J).
  auto s = screen_of(out.substr(0, out.rfind(wire("\x1bJ"))));
  EXPECT_EQ(s->row_text(2).substr(0, 12), " WATCH TABLE") << s->dump_text();
  EXPECT_EQ(s->row_text(12).substr(0, 15), "Which Variable:");
  EXPECT_NE(s->row_text(23).find("71."), std::string::npos) << s->dump_text();
  // ESC J at the end of the questions erases the unprotected fields from
  // row 10 on: the questions and the list go, the table stays.
  auto after = stopped_screen(out);
  EXPECT_EQ(after->row_text(2).substr(0, 12), " WATCH TABLE");
  for (int row = 10; row <= 23; ++row) EXPECT_EQ(after->row_text(row), "") << row << "\n" << after->dump_text();
}

// IB: input that is no hexadecimal number rings and is asked again, ESCAPE
// too; 8B stops before the next ESC; FF switches the break off and resumes.
TEST_F(EditorsTest, InstructionBreak) {
  std::string out = run_stopped(kSteps, "IB\rzz\r" + std::string(kEsc) + "8B\rU\r");
  EXPECT_EQ(stops_in(out), 2);
  EXPECT_EQ(last_byte(out), "06");
  EXPECT_GE(count_of(out, wire("\a")), 2);

  reset_monitor();
  g_ilmon.ibreak_on = 1;
  g_ilmon.ibreak_opcode = 0x8B;
  out = run_stopped(kSteps, "IB\rFF\r");
  EXPECT_NE(out.find(wire("DEACTIVATED !!")), std::string::npos);
  EXPECT_EQ(g_ilmon.ibreak_on, 0);
  EXPECT_EQ(stops_in(out), 1);
  EXPECT_EQ(page().n[3], 3);
}

// The page editor on page 15 of a 4096-byte partition edits that page; a
// pointer beyond the partition edits nothing and the resumed program gets
// error 22 where it uses the pointer, the terminal as before the stop.
TEST_F(EditorsTest, PageEditorAtThePartitionsEnd) {
  slot_set(116, 0x0F10);
  std::string out = run_stopped(kSteps, "ET\r" + keep(2) + type("AB") + kEsc + "U\r");
  EXPECT_EQ(part()[3840], 0xAB);
  EXPECT_EQ(screen_of(out.substr(0, out.rfind(wire("\x1bH\x1bI"))))->row_text(6).substr(0, 7), "0F00   ");

  reset_monitor();
  std::memset(part() + 3328, 0, 256);
  // The pointer set beyond (the page edited is the one shown, where
  // ESCAPE stores nothing), then a second EU offers the pointers only.
  out = run_stopped(".program 1\n STAY\n DISPLAY U\n ESC\n",
                    "EU\r\r" + type("1020") + kEsc + "EU\r\r\rN\rU\r");
  EXPECT_EQ(slot_get(120), 0x1020);
  EXPECT_EQ(stops_in(out), 4) << "N ran as the command after the second EU";
  for (int i = 0; i < 256; ++i) ASSERT_EQ(part()[3328 + i], 0) << i;
  EXPECT_EQ(last_error(), "Tried to set buffer pointer out of bounds, to hex 10");
  // DISPLAY U at 1-2: an operand's error names the byte after it.
  EXPECT_EQ(last_location(), "PVOL 0 LIB 5 PROG 1 SEG 0x00 BYTE 0x03");
  EXPECT_EQ(interp::term::g_term.port, interp::term::kPortUser);
  EXPECT_EQ(page().esc, 0);
  EXPECT_EQ(page().can, 0);
}

}  // namespace
