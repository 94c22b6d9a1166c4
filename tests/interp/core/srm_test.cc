// The SRM functions (-93), the terminal query (-94) on a pseudo-terminal and
// the gateway call (-96) without its library side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/statements/srm.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using namespace interp::statements;

constexpr int kR = 1024;

class SrmTest : public spinetest::SpineTest {
 protected:
  std::string call(void (*routine)()) {
    const std::size_t before = log().size();
    if (guarded(routine)) return "";
    return log().size() == before ? "?" : last_error();
  }
  // The high-bit strings from at, one per element.
  static std::string fields(const std::uint8_t* at, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) {
      char text[32];
      hibit_to_str(at, text, sizeof text);
      out += std::string(k == 0 ? "" : "|") + text;
      at += std::strlen(text);
    }
    return out;
  }
};

TEST_F(SrmTest, DateAndTimeAsTwoHighBitStrings) {
  struct Case {
    int year, month, day;
    const char* text;
  } cases[] = {{2024, 3, 5, "03/05/2024|09:07:02"}, {1999, 3, 5, "03/05/99|09:07:02"},
               {2000, 12, 31, "12/31/2000|09:07:02"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = 9;
    tm.tm_min = 7;
    tm.tm_sec = 2;
    std::uint8_t out[kSrmDateBytes + 1] = {};
    const int n = srm_date_time(tm, out);
    EXPECT_EQ(out[0], 0x83);
    EXPECT_EQ(fields(out + 1, 2), c.text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));  // the lead byte stands for the '|'
  }
}

TEST_F(SrmTest, FunctionsThroughTheParameterField) {
  // 4: into the R buffer, whose current pointer is rewound first.
  slot_set(2, kR + 40);
  nreg_set(0, 2);
  page().status = 4;
  page().length = 77;
  ASSERT_EQ(call(sys_srm), "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(page().length, 77);
  EXPECT_EQ(slot_get(2), kR);
  EXPECT_EQ(part()[kR], 0x83);
  const std::string text = fields(part() + kR + 1, 2);
  EXPECT_EQ(text.size(), 19u) << text;  // mm/dd/yyyy|hh:mm:ss

  // 14: the device map.
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/dev_config", "7 2 300 /dev/tape7\n"));
  part()[kR] = 7;
  page().status = 14;
  ASSERT_EQ(call(sys_srm), "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(part()[kR], 138);
  EXPECT_STREQ(reinterpret_cast<const char*>(part() + kR + 1 + 6), "/dev/tape7");
  part()[kR] = 8;
  page().status = 14;
  ASSERT_EQ(call(sys_srm), "");
  EXPECT_EQ(part()[kR], 139);

  page().status = 99;
  EXPECT_EQ(call(sys_srm), "Invalid SRM function 99");
  // 23: a printer of the printers file: its number's low byte, a 0 byte,
  // its path or command, the type letter at byte 82 of the answer; an
  // unknown printer leaves the field as it was.
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/printers",
                                      "# number type\n262 F \"lp -d hall\"\n7 D /dev/lp0 fast\n"));
  for (int i = 0; i < 90; ++i) part()[kR + i] = 0xEE;
  part()[kR] = 262 & 0xFF;
  part()[kR + 1] = 262 >> 8;
  page().status = 23;
  ASSERT_EQ(call(sys_srm), "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(part()[kR], 262 & 0xFF);  // the number in, as it was
  EXPECT_EQ(part()[kR + 1], 262 & 0xFF);
  EXPECT_EQ(part()[kR + 2], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(part() + kR + 3)), "lp -d hall");
  EXPECT_EQ(part()[kR + 3 + 10], 0);
  EXPECT_EQ(part()[kR + 82], 0);  // the text's room ends zeroed
  EXPECT_EQ(part()[kR + 83], 'F');
  EXPECT_EQ(part()[kR + 84], 0xEE);  // nothing written beyond
  for (int i = 0; i < 90; ++i) part()[kR + i] = 0xEE;
  part()[kR] = 8;
  part()[kR + 1] = 0;
  page().status = 23;
  ASSERT_EQ(call(sys_srm), "");
  EXPECT_EQ(page().status, 1);
  EXPECT_EQ(part()[kR + 2], 0xEE);
  // The parameter field must be a buffer pointer: it is rewound first.
  page().status = 4;
  nreg_set(0, 166);
  EXPECT_EQ(call(sys_srm), "Invalid pointer in IL instruction - hex A6");
}

// The terminal query against a pseudo-terminal standing in for port 0.
class TermQueryTest : public SrmTest {
 protected:
  void SetUp() override {
    SrmTest::SetUp();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    interp::term::port_init(0, slave_);
    interp::term::port_init(1, slave_);
    interp::term::g_term.port = 0;
    slot_set(2, kR);
    nreg_set(0, 2);
  }
  void TearDown() override {
    interp::term::port_init(0, 0);
    interp::term::port_init(1, 1);
    ::close(slave_);
    ::close(master_);
    SrmTest::TearDown();
  }
  void set_ixon(bool on) {
    termios t{};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    if (on)
      t.c_iflag |= IXON;
    else
      t.c_iflag &= ~static_cast<tcflag_t>(IXON);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
  }
  bool ixon() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return (t.c_iflag & IXON) != 0;
  }
  // Request block: three 16-bit words, low byte first.
  static void request(int w0, int w1, int w2) {
    for (int k : {0, 1, 2}) {
      const int w = k == 0 ? w0 : k == 1 ? w1 : w2;
      part()[kR + 2 * k] = static_cast<std::uint8_t>(w);
      part()[kR + 2 * k + 1] = static_cast<std::uint8_t>(w >> 8);
    }
  }
  static int word(int k) { return part()[kR + 2 * k] | part()[kR + 2 * k + 1] << 8; }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(TermQueryTest, FlowControlQueriedAndSet) {
  struct Case {
    bool ixon;
    int answer;
  } cases[] = {{true, 0}, {false, 32768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ixon);
    set_ixon(c.ixon);
    request(48, 7, 7);
    ASSERT_EQ(call(sys_termquery), "");
    EXPECT_EQ(word(0), 0);
    EXPECT_EQ(word(1), c.answer);
  }
  set_ixon(true);
  request(49, 0, 1);  // flow control off
  ASSERT_EQ(call(sys_termquery), "");
  EXPECT_EQ(word(0), 0);
  EXPECT_FALSE(ixon());
  request(49, 0, 0);
  ASSERT_EQ(call(sys_termquery), "");
  EXPECT_TRUE(ixon());

  request(50, 0, 0);
  ASSERT_EQ(call(sys_termquery), "");
  EXPECT_EQ(word(0), 1);

  // A block that does not fit the machine.
  slot_set(2, static_cast<std::uint16_t>(g_machine.part_size - 2));
  EXPECT_EQ(call(sys_termquery).substr(0, 27), "Tried to set buffer pointer");
  nreg_set(0, -1);
  EXPECT_EQ(call(sys_termquery).substr(0, 27), "Tried to set buffer pointer");
}

}  // namespace
