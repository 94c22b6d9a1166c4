// The IL monitor's displays as 24 x 80 screens of the t630 model (text and
// attribute planes) compared with golden/<name>.screen, on machine states
// built in the process; and the command letters told apart by their second
// character. Set MOKAL_UPDATE_GOLDEN to write the screens seen instead.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp/core/file_statements.h"
#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/term/output.h"
#include "tests/interp/monitor/monitor_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using namespace interp::monitor;
using monitortest::expect_golden;
using monitortest::MonitorTest;
using monitortest::screen_of;
using monitortest::wire;

// 1 N1= at 0-1, 2 N2= at 2-3, ESC at 4.
constexpr const char* kProgram = ".program 1\n 1\n N1=\n 2\n N2=\n ESC\n";

class DisplaysTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    load(kProgram);
    ASSERT_TRUE(guarded([] { seg_load(0, 5, 1, 0); }));
  }

  // The screen a display draws on a cleared terminal.
  template <typename Fn>
  std::unique_ptr<interp::term::OmtScreen> drawn(Fn show, const std::string& keys = "") {
    return screen_of(on_terminal(keys, show));
  }

  static void hibit(const char* text, std::uint8_t* to, int max) { (void)str_to_hibit(text, to, max); }
};

TEST_F(DisplaysTest, AlphaRegisters) {
  hibit("01.02.2027", page().date, 18);
  hibit("K1", page().key, 20);
  hibit("HELLO\tWORLD", page().a, 40);  // a control character shows as '.'
  std::memset(page().a1, 0xC1, 20);     // no last byte: cut at the register's end
  hibit("B", page().b, 40);
  hibit("DELTA", page().d, 40);
  hibit("END", page().e2, 20);
  expect_golden(*drawn([] { ilmon_show_alpha(); }), "alpha");
  expect_golden(*drawn([] { ilmon_show_alpha_hex(); }), "alpha_hex");
}

// DR: the current position in attribute 8, the initial pointer in 12. DS to
// DV: the default pointers, a page of the D and E registers, a pointer
// beyond the partition and both pointers on one byte.
TEST_F(DisplaysTest, Buffers) {
  for (int i = 0; i < 256; ++i) page().buf_r[i] = static_cast<std::uint8_t>(i);
  slot_set(0, 1024 + 0x05);
  slot_set(2, 1024 + 0x23);
  int slot = 0;
  auto r = drawn([&] { slot = ilmon_show_buffer('R'); });
  EXPECT_EQ(slot, 2);
  expect_golden(*r, "buffer_r");

  hibit("SSS", page().buf_s, 8);
  hibit("DELTA", page().d, 40);
  slot_set(114, 3840 + 2);
  slot_set(116, 3840 + 0x10);
  slot_set(120, 4096 + 0x20);
  slot_set(122, 3584 + 7);
  slot_set(124, 3584 + 7);
  const struct {
    char letter;
    const char* golden;
  } cases[] = {{'S', "buffer_s"}, {'T', "buffer_t"}, {'U', "buffer_u"}, {'V', "buffer_v"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    expect_golden(*drawn([&] { (void)ilmon_show_buffer(c.letter); }), c.golden);
  }
  // A letter that names no buffer shows nothing.
  EXPECT_EQ(on_terminal("", [] { EXPECT_EQ(ilmon_show_buffer('Q'), 0); }), "");
}

// I: the current segment's code from SEG x 256, the instruction at the
// program counter in attribute 8; a segment of 16 and above like any other.
TEST_F(DisplaysTest, IlPage) {
  g_loop.pc = g_loop.current->code + 2;
  expect_golden(*drawn([] { ilmon_show_il_page(); }), "il_page");
  page().seg = 0x12;
  auto s = drawn([] { ilmon_show_il_page(); });
  EXPECT_EQ(s->row_text(6).substr(0, 4), "1200");
}

// N: three columns, REC and REM (as saved at the stop) at the foot of the
// third.
TEST_F(DisplaysTest, Numerics) {
  page().n[1] = 1;
  page().n[5] = 42;
  page().n[10] = -7;
  page().n[25] = 123456789;
  nreg_set(26, -1);
  nreg_set(63, 99999999999999);
  page().rec = 17;
  page().rem = 555;
  g_ilmon.saved_rem = -3;
  expect_golden(*drawn([] { ilmon_show_numerics(); }), "numerics");
}

// F: the flags and the G registers of the user table.
TEST_F(DisplaysTest, FlagsAndGRegisters) {
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(greg_attach(), 0);
  g_machine.user = 3;
  ASSERT_TRUE(guarded([] {
    greg_store(3, 0);
    greg_store(300, 1);
    greg_store(9999, 5);
  }));
  for (int i = 0; i < 10; ++i) page().flag[i] = static_cast<std::uint8_t>(i * 25);
  expect_golden(*drawn([] { ilmon_show_flags(); }), "flags");
  g_lock_release();
  greg_detach();
}

// V: the pointers, the system variables with the bytes kept at the stop,
// only the armed WHEN vectors (the lines below move up), the GOSUB and
// arithmetic stacks, the record lock and the segment cache's counts.
TEST_F(DisplaysTest, Variables) {
  slot_set(0, 1024 + 1);
  slot_set(2, 1024 + 0x22);
  slot_set(124, 0xFFFF);
  page().privg = 3;
  page().term = 21;
  page().lang = 2;
  page().prtnum = 1;
  page().lock = 1;
  page().pvol = 0;
  page().vol = 4;
  page().tfa = 255;
  page().reqvol = 9;
  page().sysrel = 3;
  page().sysrev = 2;
  page().status = 99;  // the monitor's own; the display shows the kept one
  g_ilmon.saved_char = 5;
  g_ilmon.saved_length = 6;
  g_ilmon.saved_status = 7;
  g_ilmon.saved_esc = 4;
  g_ilmon.saved_can = 1;
  g_machine.user = 300;
  g_machine.oper = 12;
  g_machine.orig = 7;
  g_machine.when[1] = {0, 5, 2, 1, 0x10, 0};
  g_machine.when[2] = {1, 6, 123, 0x12, 0x34, 1};
  const std::uint8_t gosub[3][5] = {{0, 5, 1, 0, 4}, {0, 5 | 0x80, 2, 1, 0x20}, {1, 7, 200, 0xAB, 0xCD}};
  std::memcpy(g_machine.gosub, gosub, sizeof gosub);
  g_machine.gsp = 3;
  stack_push(1);
  stack_push(-25);
  stack_push(1234567);
  lock_note = {1, "KEY1", 42, 3};
  g_loop.hits = 12;
  g_loop.misses = 3;
  expect_golden(*drawn([] { ilmon_show_variables(); }), "variables");
  lock_note = {};
  stack_clear();
}

TEST_F(DisplaysTest, TrapsTrackBuffersAndWatches) {
  g_ilmon.trap_table[0] = {1, 0, 5, 1, 0, 0x2a};
  g_ilmon.trap_table[2] = {0, 1, 63, 255, 0x10, 0xff};
  expect_golden(*drawn([] { ilmon_show_traps(); }), "traps");

  expect_golden(*drawn([] { ilmon_show_track_buffers(); }), "track_none");
  ASSERT_EQ(mem_segment_alloc(sv::kFileTable - 256), 0);
  ASSERT_EQ(mem_segment_alloc(sv::kFileTable - 256), 1);
  expect_golden(*drawn([] { ilmon_show_track_buffers(); }), "track_two");
  mem_segments_release();

  watch_entry* w = g_ilmon.watch_table;
  const std::int64_t n42 = 42;
  w[0] = {kWatchArmed, kWatchNumeric, 5, 0, 0, 0, '=', ilmon_watch_location(kWatchNumeric, 5, 0), {}};
  std::memcpy(w[0].value, &n42, sizeof n42);
  w[1] = {kWatchFired, kWatchAlpha, 1, 0, 0, 0, '#', ilmon_watch_location(kWatchAlpha, 1, 0), {'A', 'B'}};
  w[2] = {kWatchOff, kWatchBuffer, 1, 3, 2, kBufferNumber, '=', ilmon_watch_location(kWatchBuffer, 1, 3), {1, 2}};
  w[3] = {kWatchArmed, kWatchBuffer, 6, 200, 0, kBufferString, '#', ilmon_watch_location(kWatchBuffer, 6, 200),
          {'H', 'I'}};
  expect_golden(*drawn([] { ilmon_show_watches(); }), "watches");

  // Location texts of the kinds the golden screen has not shown.
  struct Case {
    int kind, which;
    const char* text;
  } cases[] = {{kWatchNumeric, 0, "N"},  {kWatchNumeric, 64, "REC"}, {kWatchNumeric, 65, "REM"},
               {kWatchFlag, 0, "F"},     {kWatchFlag, 7, "F7"},      {kWatchGreg, 0, "G"},
               {kWatchGreg, 3, "G3"},    {kWatchAlpha, 2, "DATE"},   {kWatchSysvar, 1, "IR"},
               {kWatchAlpha, 99, ""},    {kWatchSysvar, 0, ""},      {9, 1, ""}};
  for (const Case& c : cases) {
    watch_entry e{};
    e.kind = c.kind;
    e.which = c.which;
    EXPECT_EQ(ilmon_watch_location_text(e), c.text) << c.kind << " " << c.which;
  }
}

// ---- the command letters ----

class CommandLettersTest : public DisplaysTest {
 protected:
  // The screen left when the commands ran at a stop.
  std::unique_ptr<interp::term::OmtScreen> after(const std::string& keys) {
    return stopped_screen(on_terminal(keys, [] { ilmon_stop(); }));
  }
};

// V/VT, F/FT, T/TK/TR, I/IB and A/AX by the second character only; AY rings
// the bell; DQ shows nothing; S alone is the goto prompt, not buffer S.
TEST_F(CommandLettersTest, VariantsByTheSecondCharacter) {
  struct Case {
    const char* keys;
    int row;
    const char* text;  // at the start of that row, after the keys
  } cases[] = {
      {"V\r", 5, "     PRIVG"},
      {"vt\r", 2, "                                 OPEN VOLUME TABLE"},
      {"V9\r", 5, "     PRIVG"},
      {"F\r", 2, " F0"},
      {"FT\r", 3, "                        FILE TABLE DISPLAY"},
      {"T\r", 2, " TRAP TABLE"},
      {"TK\r", 2, " ALLOCATED TRACK BUFFERS"},
      {"I\r", 2, "                         CURRENT EXECUTING IL-PAGE"},
      {"IX\r", 2, "                         CURRENT EXECUTING IL-PAGE"},
      {"A\r", 2, " DATE :"},
      {"AX\r", 3, " KEY  :"},
      {"M\r", 2, " WATCH TABLE"},
      {"N\r", 2, "   N "},
      {"DS\r", 2, "                                   S - BUFFER"},
      {"R\r", 2, "                                   R - BUFFER"},
      {"?\rDQ\r", 1, "                    IL MONITOR COMMANDS"},
      {"?\rAY\r", 1, "                    IL MONITOR COMMANDS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    reset_monitor();
    auto s = after(std::string(c.keys) + "U\r");
    EXPECT_EQ(s->row_text(c.row).substr(0, std::strlen(c.text)), c.text) << s->dump_text();
  }
  // AX shows the hex lines, A the text.
  hibit("HI", page().key, 20);
  EXPECT_NE(after("AX\rU\r")->row_text(3).find("C849"), std::string::npos);
  EXPECT_EQ(after("A\rU\r")->row_text(3).find("C849"), std::string::npos);
  // AY rings the bell; S is the goto prompt: the SEG field is read, and
  // ESCAPE there leaves the program stopped.
  const std::string bell = on_terminal("AY\rU\r", [] { ilmon_stop(); });
  EXPECT_NE(bell.find(wire("\a")), std::string::npos);
  const std::string goto_s = on_terminal("S\r\x1bU\r", [] { ilmon_stop(); });
  EXPECT_EQ(goto_s.find(wire("S - BUFFER")), std::string::npos);
  EXPECT_EQ(stops_in(goto_s), 2);
  // TR resumes in trace mode.
  reset_monitor();
  (void)on_terminal("TR\r", [] { ilmon_stop(); });
  EXPECT_EQ(g_ilmon.run_mode, ILMON_TRACE);
}

}  // namespace
