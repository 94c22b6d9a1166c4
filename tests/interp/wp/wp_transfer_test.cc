// The word-processing machine's transfer functions that work on buffers,
// and the transfer flag, in this process: hex digits, the CRC, the ring at
// Z, the escape encoding both ways, and what the flag does to broadcasts,
// ^D and shutdown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "interp/core/monitor_hooks.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_port.h"
#include "interp/statements/broadcasts.h"
#include "interp/statements/messages.h"
#include "interp/term/ports.h"
#include "tests/interp/wp/wp_fixture.h"
#include "vurn/format/usernum_format.h"

namespace {

using namespace wptest;
using interp::core::nreg_get;
using interp::core::nreg_set;
using interp::core::page;
using interp::core::slot_get;
using interp::core::slot_set;

constexpr int kR = 1024, kZ = 1280, kX = 1536;
constexpr int kRCurrent = 2, kZCurrent = 6, kXCurrent = 10;

std::string bytes(int offset, int n) { return std::string(reinterpret_cast<char*>(mem(offset)), static_cast<std::size_t>(n)); }
void put_bytes(int offset, const std::string& b) { std::memcpy(mem(offset), b.data(), b.size()); }

class WpTransferTest : public WpTest {
 protected:
  void SetUp() override {
    WpTest::SetUp();
    slot_set(kRCurrent, kR);
    slot_set(kZCurrent, kZ);
    slot_set(kXCurrent, kX);
  }
  // The CRC by function f (-29 over R, -21 over X) of text from n15.
  std::uint16_t crc(int f, const std::string& text, int n15 = 0) {
    put_bytes(f == -29 ? kR : kX, text);
    slot_set(kRCurrent, kR);
    slot_set(kXCurrent, kX);
    nreg_set(0, static_cast<std::int64_t>(text.size()));
    nreg_set(15, n15);
    EXPECT_EQ(call(f), "");
    return static_cast<std::uint16_t>(nreg_get(15));
  }
};

TEST_F(WpTransferTest, HexDigitsOfRIntoXWithTheLastBit7Cleared) {
  put_bytes(kR, "\x01\xab\xff");
  nreg_set(0, 3);
  ASSERT_EQ(call(-31), "");
  EXPECT_EQ(bytes(kX, 6), "\xb0\xb1\xc1\xc2\xc6\x46");
  EXPECT_EQ(slot_get(kRCurrent), kR + 3);
  EXPECT_EQ(slot_get(kXCurrent), kX + 6);
  nreg_set(0, 0x5C);
  ASSERT_EQ(call(-20), "");
  EXPECT_EQ(bytes(kX + 6, 2), "\xb5\xc3");
  EXPECT_EQ(slot_get(kXCurrent), kX + 8);
}

TEST_F(WpTransferTest, CrcOfTheCheckTextAndItsPieces) {
  EXPECT_EQ(crc(-29, "123456789"), 0x3DBB);
  EXPECT_EQ(slot_get(kRCurrent), kR + 9);
  EXPECT_EQ(crc(-29, "56789", crc(-29, "1234")), 0x3DBB);
  // Byte by byte (-30) the same.
  nreg_set(15, 0);
  for (const char c : std::string("123456789")) {
    nreg_set(0, c);
    ASSERT_EQ(call(-30), "");
  }
  EXPECT_EQ(nreg_get(15), 0x3DBB);
  // Over X with bit 7 set: the CRC of the bytes with bit 7 set, as -22 makes
  // it byte by byte.
  const std::uint16_t high = crc(-29, "\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9");
  EXPECT_NE(high, 0x3DBB);
  EXPECT_EQ(crc(-21, "123456789"), high);
  EXPECT_EQ(slot_get(kXCurrent), kX + 9);
  nreg_set(15, 0);
  for (const char c : std::string("123456789")) {
    nreg_set(0, c);
    ASSERT_EQ(call(-22), "");
  }
  EXPECT_EQ(nreg_get(15), high);
}

// The table storage: 256 entries of the ARC table with exchanged bytes, each
// low byte first; -28 copies 256 of its 512 bytes.
TEST_F(WpTransferTest, CrcTableStorageFromAnOffset) {
  nreg_set(0, 0);
  ASSERT_EQ(call(-28), "");
  EXPECT_EQ(bytes(kR, 4), std::string("\x00\x00\xc0\xc1", 4));  // entries 0 and 1 (ARC 0xC0C1)
  nreg_set(0, 256);
  ASSERT_EQ(call(-28), "");
  EXPECT_EQ(bytes(kR, 2), std::string("\xa0\x01", 2));  // entry 128 (ARC 0xA001)
  EXPECT_EQ(slot_get(kRCurrent), kR);
}

TEST_F(WpTransferTest, HexNumbersAndBadDigits) {
  struct Case {
    std::string digits;
    int pairs;
    int status;
    std::int64_t n1;  // afterwards (99 stands for unchanged)
  } cases[] = {
      {"\xb1\xc1\xc2\xc3", 2, 0, 0x1ABC},
      {"\xb1\xc1\xc2\xc3", 1, 0, 0x1A},
      {"\xb0\xb1\xb2\xb3\xc6\xc6", 3, 0, 0x23FF},  // the last two bytes make the number
      {"1A", 1, 0, 0x1A},                           // bit 7 does not matter
      {"", 0, 0, 0},
      {"\xb1\xc7", 1, 4, 99},                       // 'G'
      {"\xb1\x61", 1, 4, 99},                       // 'a' is no digit
      {"\xb1\xb2\xba\xb0", 2, 4, 99},               // ':'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    put_bytes(kX, c.digits);
    nreg_set(1, c.pairs);
    page().status = 0;
    ASSERT_EQ(call(-26), "");
    EXPECT_EQ(page().status, c.status);
    EXPECT_EQ(nreg_get(1), c.status == 0 ? c.n1 : c.pairs);
  }
}

TEST_F(WpTransferTest, TheRingWrapsAt512) {
  nreg_set(18, 511);
  nreg_set(1, 0xE7);
  ASSERT_EQ(call(-25), "");
  EXPECT_EQ(*mem(kZ + 511), 0xE7);
  EXPECT_EQ(nreg_get(18), 0);
  nreg_set(1, '3');
  ASSERT_EQ(call(-25), "");
  EXPECT_EQ(*mem(kZ), '3');

  nreg_set(0, 511);
  ASSERT_EQ(call(-17), "");
  EXPECT_EQ(nreg_get(1), 0xE7);
  EXPECT_EQ(nreg_get(0), 0);
  ASSERT_EQ(call(-17), "");
  EXPECT_EQ(nreg_get(1), 0x133) << "'2'..'8' are protocol codes";
  EXPECT_EQ(nreg_get(0), 1);

  *mem(kZ + 510) = 0xD1;
  *mem(kZ + 1) = 0xD2;
  nreg_set(17, 510);
  nreg_set(0, 4);
  page().status = 9;
  ASSERT_EQ(call(-18), "");
  EXPECT_EQ(bytes(kX, 4), "\xd1\xe7\x33\xd2");
  EXPECT_EQ(nreg_get(17), 2);
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(slot_get(kXCurrent), kX);
}

TEST_F(WpTransferTest, EscapeAndUnescapeThroughTheRing) {
  put_bytes(kZ + 600, "\xc1\x05\x06\xc2");  // the data behind the ring
  slot_set(kZCurrent, kZ + 600);
  nreg_set(11, 4);
  nreg_set(10, 3);
  ASSERT_EQ(call(-19), "");
  EXPECT_EQ(bytes(kX, 8), "\xc1\x99\xb0\xb5\xb0\xb6\x88\xc2");
  EXPECT_EQ(nreg_get(10), 3 + 8);
  EXPECT_EQ(slot_get(kXCurrent), kX);

  slot_set(kZCurrent, kZ);
  nreg_set(10, 8);
  nreg_set(18, 510);
  ASSERT_EQ(call(-24), "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(bytes(kZ + 510, 2) + bytes(kZ, 2), "\xc1\x05\x06\xc2");
  EXPECT_EQ(nreg_get(18), 2);

  struct Bad {
    std::string data;
    std::string stored;  // what reached the ring before the fault
  } bad[] = {
      {"\xc1\x99\xb0\xc7\x88", "\xc1"},      // 'G'
      {"\x99\xb4\xb1\x99\xb2", "\x41"},      // a run opened inside a run is no digit
      {"\xe1\x99\xb4", "\xe1"},              // a pair cut off by the end
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.data);
    put_bytes(kX, b.data);
    nreg_set(10, static_cast<std::int64_t>(b.data.size()));
    nreg_set(18, 100);
    ASSERT_EQ(call(-24), "");
    EXPECT_EQ(page().status, 4);
    EXPECT_EQ(bytes(kZ + 100, static_cast<int>(b.stored.size())), b.stored);
    EXPECT_EQ(nreg_get(18), 100 + static_cast<std::int64_t>(b.stored.size()));
  }
}

// The interpreter's screen output (port 1) captured in a file while a test
// looks at it.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string& path) : path_(path) {
    interp::core::out_flush();
    interp::term::port_init(1, ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  }
  ~CapturedOutput() {
    interp::core::out_flush();
    ::close(interp::term::port_fd_raw(1));
    interp::term::port_init(1, 1);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string text() {
    interp::core::out_flush();
    return testsupport::read_file(path_);
  }

 private:
  std::string path_;
};

void set_flag(int status) {
  page().status = static_cast<std::uint8_t>(status);
  page().flag[0] = static_cast<std::uint8_t>(-12);
  interp::wp::wp_machine();
}

TEST_F(WpTransferTest, WhileTheFlagIsSetBroadcastsWaitAndCtrlDIsData) {
  using interp::core::g_broadcast_pending;
  interp::statements::broadcast_queue_clear();
  interp::core::g_proc.broadcast_delay = -1;  // a text stays on, nothing waits
  interp::core::g_settings.monitor_enable = true;
  CapturedOutput out(sandbox_.path("screen"));
  set_flag(1);
  set_flag(2);
  EXPECT_EQ(page().status, 1);
  vurn::process_message m;
  m.kind = static_cast<std::int32_t>(vurn::MessageKind::kBroadcast);
  m.sender_pid = 1;
  std::memcpy(m.data.data(), "hello there", 11);
  interp::statements::ev_handle_message(m);
  EXPECT_EQ(interp::statements::broadcast_queue_count(), 1) << "queued, not dropped";
  interp::core::ev_show_pending();
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(g_broadcast_pending, 0) << "nothing for the loop to do meanwhile";
  EXPECT_EQ(interp::core::key_check_monitor(4), 4) << "^D is a byte of the data";

  set_flag(0);
  set_flag(2);
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(g_broadcast_pending, 1);
  interp::core::ev_show_pending();
  EXPECT_NE(out.text().find("\xe8\xe5\xec\xec\xef\xa0\xf4\xe8\xe5\xf2\xe5"), std::string::npos)
      << "the text on the status line, bit 7 set";
  EXPECT_EQ(interp::statements::broadcast_queue_count(), 0);
  EXPECT_EQ(interp::core::key_check_monitor(4), 10) << "^D stops at the monitor again";
}

TEST_F(WpTransferTest, ShutdownClearsTheScreenOnlyWhenTheMachineTookIt) {
  CapturedOutput out(sandbox_.path("screen"));
  interp::core::wp_clear_screen_if_taken();
  EXPECT_EQ(out.text(), "");
  set_flag(1);
  interp::core::wp_clear_screen_if_taken();
  EXPECT_EQ(out.text(), "\x9b\xcb") << "ESC K: the screen cleared";
  set_flag(2);
  EXPECT_EQ(page().status, 0) << "and the flag cleared";
  interp::core::wp_clear_screen_if_taken();
  EXPECT_EQ(out.text(), "\x9b\xcb");
}

}  // namespace
