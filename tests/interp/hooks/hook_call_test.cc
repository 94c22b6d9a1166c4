// One call of a hook server: the stand-in reads and writes the caller's
// registers, buffers, alpha registers and system variables, and requests
// outside the machine's state change nothing while the stream stays in
// step.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "interp/data/usernum_client.h"
#include "interp/data/usertable.h"
#include "tests/interp/hooks/hook_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using interp::hooks::chooks_state;
using interp::hooks::ServerState;

std::string hex(const std::uint8_t* bytes, std::size_t n) {
  std::string h;
  char t[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02x", bytes[i]);
    h += t;
  }
  return h;
}

std::string hibit_hex(const std::string& text) {
  std::string h;
  char t[4];
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::snprintf(t, sizeof t, "%02x", static_cast<unsigned char>(text[i]) | (i + 1 < text.size() ? 0x80 : 0));
    h += t;
  }
  return h;
}

class HookCallTest : public hooktest::HookTest {
 protected:
  void SetUp() override {
    HookTest::SetUp();
    install("peer");
  }
  // Opens peer with the script and runs one call: STATUS.
  int call_with(const std::string& steps) {
    script("peer", steps);
    if (chooks_state(0) == ServerState::kFree) {
      EXPECT_EQ(open("peer"), 0);
    }
    return call(0);
  }
  // The log lines of the last call.
  std::vector<std::string> last_call() const {
    const std::vector<std::string> lines = log_lines("peer");
    const auto at = std::find(lines.rbegin(), lines.rend(), "call");
    return std::vector<std::string>(at.base(), lines.end());
  }
};

TEST_F(HookCallTest, TheServerReadsAndWritesTheCallersState) {
  page().n[5] = 123456789012345;
  nreg_set(40, -7);
  page().rem = 11;
  str_to_hibit("KEYTEXT", page().key, 20);
  page().kbc = 0;
  page().status = 99;
  // X's current pointer three bytes into its page.
  slot_set(10, static_cast<std::uint16_t>(6 * 256 + 3));
  std::memcpy(page().buf_x + 3, "\x01\x02\x03\x04", 4);
  const std::string x_data = "c1c2c3";  // written over the whole X page
  ASSERT_EQ(call_with("read-num 5\n"
                      "read-num 40\n"
                      "read-num 64\n"
                      "write-num 65 4242\n"
                      "write-num 26 -9\n"
                      "read-ptr 2 4\n"
                      "write-buf 2 " + x_data + "\n"
                      "write-alpha 2 " + hibit_hex("NEW A") + "\n"
                      "read-alpha 0\n"
                      "read-sys 108\n"
                      "write-sys 53 1\n"
                      "read-sys 55\n"
                      "end\n"
                      "read-num 6\n"),  // after the end: never asked
            0);
  EXPECT_EQ(last_call(), (std::vector<std::string>{
                             "num 5 = 123456789012345",
                             "num 40 = -7",
                             "num 64 = 11",
                             "ack",
                             "ack",
                             "ack",
                             "ptr 2 = 01020304",
                             "ack",
                             "ack",
                             "ack",
                             "alpha 0 = " + hex(page().key, 20),
                             "sys 108 = 0",
                             "ack",
                             "sys 55 = " + std::to_string(g_machine.user),
                         }));
  EXPECT_EQ(page().rec, 4242);
  EXPECT_EQ(nreg_get(26), -9);
  EXPECT_EQ(hex(page().buf_x, 4), "c1c2c300");
  char a[41];
  hibit_to_str(page().a, a, sizeof a);
  EXPECT_STREQ(a, "NEW A");
  EXPECT_EQ(page().lock, 1);
  EXPECT_EQ(page().status, 0);  // the call ended with op 5
  EXPECT_EQ(chooks_state(0), ServerState::kOnDemand);

  // A second call on the same server, and the buffers by their own order.
  str_to_hibit("ZZ", page().buf_z, 256);
  ASSERT_EQ(call_with("read-buf 4\nwrite-sys 50 7\n"), 7);  // STATUS as the server left it
  const std::vector<std::string> second = last_call();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1], "buf 4 = " + hex(page().buf_z, 256));
}

// An alpha write ends the string inside the register's transfer length.
TEST_F(HookCallTest, AnAlphaWriteStaysInsideItsTransferLength) {
  // C's 80 bytes of transfer run on through C1 and C2.
  std::uint8_t* const c = part() + offsetof(user_page, c);
  std::memset(c, 0xC5, 40 + 20 + 20);
  // 80 bytes for C, every one with bit 7: the last loses it.
  ASSERT_EQ(call_with("write-alpha 8 " + std::string(160, 'a') + "\n"), 0);
  EXPECT_EQ(c[79], 0x2A);
  EXPECT_EQ(c[78], 0xAA);
  EXPECT_EQ(page().buf_r[0], 0);  // the byte behind C2
  // A short string: only its bytes change.
  ASSERT_EQ(call_with("write-alpha 10 " + hibit_hex("OK") + "\n"), 0);
  EXPECT_EQ(hex(page().c2, 3), "cf4baa");
}

// Requests beyond the tables, and pointer transfers over the end of the
// machine's memory: nothing outside the state changes, every answer has
// its size, and the call goes on to its end.
TEST_F(HookCallTest, RequestsOutsideTheStateChangeNothingAndKeepTheStreamInStep) {
  // A first call, so that the second leaves the machine as the first did.
  ASSERT_EQ(call_with("end\n"), 0);
  page().n[5] = 5;
  // R's current pointer six bytes before the end of the partition.
  const std::size_t end = g_machine.part_size;
  slot_set(2, static_cast<std::uint16_t>(end - 6));
  std::memcpy(part() + end - 6, "\x11\x22\x33\x44\x55\x66", 6);
  // Z's current pointer past the end.
  slot_set(6, static_cast<std::uint16_t>(end + 100));
  const std::vector<std::uint8_t> before(part(), part() + end);
  const std::vector<std::uint8_t> nhigh_before(g_machine.nhigh, g_machine.nhigh + kNHighBlockBytes);
  ASSERT_EQ(call_with("read-num 66\n"
                      "read-num 255\n"
                      "write-num 66 1\n"
                      "write-num 200 1\n"
                      "read-buf 9\n"
                      "write-buf 9 ffff\n"
                      "read-alpha 17 5\n"
                      "write-alpha 30 ffffff 3\n"
                      "read-ptr 0 10\n"
                      "read-ptr 4 3\n"
                      "read-ptr 9 2\n"
                      "write-ptr 4 3 aabbcc\n"
                      "write-ptr 9 2 aabb\n"
                      "write-sys 3 200\n"      // R's page byte: page 200 is no page of it
                      "read-num 5\n"),
            0);
  EXPECT_EQ(last_call(), (std::vector<std::string>{
                             "num 66 = 0",
                             "num 255 = 0",
                             "ack",
                             "ack",
                             "ack",
                             "buf 9 = " + std::string(512, '0'),
                             "ack",
                             "ack",
                             "alpha 17 = 0000000000",
                             "ack",
                             "ack",
                             "ptr 0 = 112233445566" + std::string(8, '0'),
                             "ack",
                             "ptr 4 = 000000",
                             "ack",
                             "ptr 9 = 0000",
                             "ack",
                             "ack",
                             "ack",
                             "num 5 = 5",
                         }));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), part()));
  EXPECT_TRUE(std::equal(nhigh_before.begin(), nhigh_before.end(), g_machine.nhigh));

  // An over-long write at R's pointer fills only the six bytes to the end.
  ASSERT_EQ(call_with("write-ptr 0 65535 0102030405060708090a\nread-num 5\n"), 0);
  EXPECT_EQ(hex(part() + end - 6, 6), "010203040506");
  EXPECT_EQ(last_call().back(), "num 5 = 5");
}

// A new operator number written by a server reaches the user-number
// server's table, as LET OPER does.
TEST_F(HookCallTest, WritingOperReportsItToTheUserNumberServer) {
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  int numbers[2] = {-1, -1};
  ASSERT_EQ(get_user_number(2, numbers), 0);
  g_machine.user = static_cast<std::uint16_t>(numbers[0]);
  ASSERT_EQ(call_with("write-sys 75 300\nread-sys 75\n"), 0);
  EXPECT_EQ(last_call().back(), "sys 75 = 300");
  EXPECT_EQ(g_machine.oper, 300);
  EXPECT_EQ(page().oper, 300 & 0xFF);
  vurn::user_entry entry{};
  ASSERT_EQ(usertable_attach(), 0);
  ASSERT_EQ(usertable_get(1, &entry, numbers[0]), 0);
  usertable_detach();
  EXPECT_EQ(entry.oper, 300);
}

}  // namespace
