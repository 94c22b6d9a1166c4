// What the IL monitor's commands draw, as 24 x 80 screens of the t630 model
// (text and attribute planes) compared with the golden screens in
// golden/: the help page and page dumps with their marks. Set
// MOKAL_UPDATE_GOLDEN to write the screens seen instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/term/output.h"
#include "tests/interp/monitor/monitor_fixture.h"

namespace {

using namespace interp::core;
using namespace interp::monitor;
using interp::term::OmtScreen;
using monitortest::MonitorTest;
using monitortest::expect_golden;
using monitortest::screen_of;
using monitortest::wire;

class ScreensTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    load(".program 1\n 1\n N1=\n ESC\n");
    ASSERT_TRUE(guarded([] { seg_load(0, 5, 1, 0); }));
  }

  // A stop at the program's first instruction with keys typed.
  std::string stop_with(const std::string& keys) {
    return on_terminal(keys, [] { ilmon_stop(); });
  }

};

TEST_F(ScreensTest, HelpPage) {
  const std::string out = stop_with("?\rU\r");
  expect_golden(*stopped_screen(out), "help");
}

// The page command: the page number in hexadecimal; no digits is page 0.
TEST_F(ScreensTest, PageDumps) {
  (void)str_to_hibit("HELLO", page().e, 40);
  page().e1[0] = 0xFF;
  expect_golden(*stopped_screen(stop_with("/\rU\r")), "page0");
  expect_golden(*stopped_screen(stop_with("/F\rU\r")), "pageF");
}

// A page beyond the partition is ignored: page 10 exists only once a memory
// segment has been added.
TEST_F(ScreensTest, PageBeyondThePartitionDoesNothing) {
  auto s = stopped_screen(stop_with("?\r/10\rU\r"));
  EXPECT_EQ(s->row_text(1), "                    IL MONITOR COMMANDS") << s->dump_text();
  ASSERT_GE(mem_segment_alloc(sv::kFileTable - 256), 0);
  s = stopped_screen(stop_with("?\r/10\rU\r"));
  EXPECT_EQ(s->row_text(2), "                                   PAGE - 10") << s->dump_text();
  EXPECT_EQ(s->row_text(6).substr(0, 7), "1000   ");
  mem_segments_release();
}

// Marks: the smaller offset is written first, so a byte marked twice ends
// in the second mark's attribute.
TEST_F(ScreensTest, PageDumpMarks) {
  for (int i = 0; i < 256; ++i) part()[1024 + i] = static_cast<std::uint8_t>(i);
  const std::string out = on_terminal("", [] {
    interp::term::term_clear_screen(1);
    ilmon_show_page(part() + 1024, 1024, 0x23, 0x05);
    ilmon_mark_bytes(0x4E, 0x4E, part() + 1024);
  });
  expect_golden(*screen_of(out), "marks");
  const std::string outside = on_terminal("", [] { ilmon_show_page(part(), 3841, 257, 257); });
  EXPECT_EQ(screen_of(outside)->row_text(4), "   Pointer address is outside partition");
}

// Characters without a row ring the bell and change nothing; C and K clear
// the screen.
TEST_F(ScreensTest, CommandsWithoutARowRingTheBell) {
  const std::string bell = wire("\a");
  for (const char* keys : {"J\r", "[\r", "\r", "~x\r", "AY\r", "EQ\r"}) {
    SCOPED_TRACE(keys);
    const std::string out = stop_with(std::string(keys) + "U\r");
    EXPECT_EQ(stops_in(out), 2);
    const std::size_t first = out.find(wire("Command:"));
    const std::size_t second = out.find(wire("Command:"), first + 1);
    EXPECT_NE(out.substr(first, second - first).find(bell), std::string::npos);
  }
  for (const char* keys : {"C\r", "k\r"}) {
    SCOPED_TRACE(keys);
    auto s = stopped_screen(stop_with(std::string("?\r") + keys + "U\r"));
    EXPECT_EQ(s->row_text(1), "");
  }
}

}  // namespace
