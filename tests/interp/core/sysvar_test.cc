// System variables and pointer registers from IL programs: pushes and LETs
// with their side effects, pointer-slot writes under the page rule (with and
// without KWE_RANGE), INIT, SET/RESET and the two SKIPs.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/term_port.h"
#include "interp/data/usernum_client.h"
#include "interp/data/usertable.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using spinetest::SpineTest;

// A value pushed by IL code: a literal opcode or an 8-byte inline field.
std::string push(long long v) {
  if (v >= 0 && v <= 63) return "        " + std::to_string(v) + "\n";
  return "        FIELD 8, #" + std::to_string(v) + "\n";
}

class SysvarTest : public SpineTest {
 protected:
  // Runs `body` as a new program ending in ESC; the error it raised, or "".
  std::string run_body(const std::string& body) {
    ::unlink(errlog_.c_str());
    stack_clear();
    const int prog = ++programs_;
    load(".program " + std::to_string(prog) + "\n" + body + "        ESC\n");
    run(0, 5, prog);
    return last_error();
  }

  std::vector<std::int64_t> stack() const {
    return {g_machine.stack, g_machine.stack + g_machine.sp};
  }

  // The partition with `count` memory segments of 8192 bytes behind the
  // user page.
  void set_segments(int count) {
    const std::size_t size = kUserPageBytes + 8192 * static_cast<std::size_t>(count);
    auto* grown = static_cast<std::uint8_t*>(std::realloc(g_machine.part, size));
    ASSERT_NE(grown, nullptr);
    if (size > g_machine.part_size)
      std::memset(grown + g_machine.part_size, 0, size - g_machine.part_size);
    g_machine.part = grown;
    g_machine.part_size = size;
  }

  int programs_ = 0;
};

std::string out_of_bounds(int page) {
  char text[80];
  std::snprintf(text, sizeof text, "Tried to set buffer pointer out of bounds, to hex %02X", page);
  return text;
}

std::string invalid_pointer(int b) {
  char text[80];
  std::snprintf(text, sizeof text, "Invalid pointer in IL instruction - hex %02X", b);
  return text;
}

// USER, ORIG and OPER are pushed as their whole numbers and let the next
// store skip the range check; a LET of USER changes only the page byte.
TEST_F(SysvarTest, UserNumbersArePushedWholeAndSkipTheRangeCheck) {
  g_machine.user = 300;
  g_machine.orig = 301;
  g_machine.oper = 302;
  page().user = 44;
  page().status = 9;
  EXPECT_EQ(run_body("        SYSVAR USER\n"
                     "        FIELD= 1, R      ; 300 into one byte: no overflow\n"
                     "        SYSVAR ORIG\n"
                     "        SYSVAR OPER\n"
                     "        SYSVAR STATUS\n"
                     + push(301) +
                     "        LET USER\n"
                     "        SYSVAR USER\n"),
            "");
  EXPECT_EQ(part()[1024], 0x2C);
  EXPECT_EQ(stack(), (std::vector<std::int64_t>{301, 302, 9, 300}));
  EXPECT_EQ(page().user, 0x2D);
  EXPECT_EQ(g_machine.user, 300);

  // Any other byte is pushed as it is and leaves the range check on.
  page().no_range_check = 0;
  page().status = 200;
  EXPECT_EQ(run_body("        SYSVAR STATUS\n"
                     "        FIELD= 1, R\n"),
            "Numeric overflow");
}

// Every branch operand, taken or not, in short or long form, ends the
// range-check exemption that a push of USER gives.
TEST_F(SysvarTest, BranchesEndTheRangeCheckExemption) {
  const char* cases[] = {
      "        GO TO next\n        TRAP\nnext:   NOP\n",
      "        1\n        2\n        IF = next\nnext:   NOP\n",
      "        GO TO far\n.segment 1\nfar:    NOP\n",
  };
  g_machine.user = 300;
  for (const char* branch : cases) {
    SCOPED_TRACE(branch);
    EXPECT_EQ(run_body(std::string("        SYSVAR USER\n") + branch + "        FIELD= 1, R\n"),
              "Numeric overflow");
  }
}

// ORIG and OPER keep 16 bits beside their page bytes; other bytes take the
// low byte. LET clears the no-range-check flag before it stores.
TEST_F(SysvarTest, LetStoresLowBytesAndTheWholeOrigAndOper) {
  EXPECT_EQ(run_body(push(0x11234) + "        LET ORIG\n" +
                     push(0x10305) + "        LET OPER\n" +
                     push(0x1FF) + "        LET 200\n"
                     "        SYSVAR USER      ; sets the no-range-check flag\n" +
                     push(1) + "        LET STATUS\n"
                     "        SYSVAR ORIG\n"
                     "        SYSVAR OPER\n"),
            "");
  EXPECT_EQ(g_machine.orig, 0x1234);
  EXPECT_EQ(page().orig, 0x34);
  EXPECT_EQ(g_machine.oper, 0x0305);
  EXPECT_EQ(page().oper, 0x05);
  EXPECT_EQ(part()[200], 0xFF);
  EXPECT_EQ(page().status, 1);
  EXPECT_EQ(stack(), (std::vector<std::int64_t>{0, 0x1234, 0x0305}));
  EXPECT_EQ(page().no_range_check, 1);  // set again by the last pushes

  // The flag is cleared before the store, so LET of the flag itself holds.
  EXPECT_EQ(run_body("        SYSVAR USER\n        1\n        LET 112\n"), "");
  EXPECT_EQ(page().no_range_check, 1);
  EXPECT_EQ(run_body("        SYSVAR USER\n        3\n        LET 201\n"), "");
  EXPECT_EQ(page().no_range_check, 0);
}

// A write to a slot byte moves its pointer: the page byte keeps the offset,
// the offset byte keeps the page; stores go to the new place.
TEST_F(SysvarTest, SlotByteWritesMoveTheirPointers) {
  EXPECT_EQ(run_body("        7\n        SKIP RP\n"
                     "        5\n        LET RP2\n"),
            "");
  EXPECT_EQ(slot_get(2), 0x0507);
  EXPECT_EQ(run_body("        16\n        LET RP\n"
                     "        9\n        FIELD= 1, R\n"
                     "        6\n        LET ITP2\n"
                     "        SET ITP          ; on an initial slot: RESET\n"
                     "        4\n        FIELD= 1, T\n"),
            "");
  EXPECT_EQ(slot_get(2), 0x0511);
  EXPECT_EQ(part()[0x0510], 9);
  EXPECT_EQ(slot_get(114), 0x0600);
  EXPECT_EQ(part()[0x0600], 4);
}

// The page rule for pointer slots: pages 0-14 always; higher pages inside
// the partition (its end, the first byte past it, is not); with KWE_RANGE
// never page 15 and only the memory segments' pages, up to the limit page
// with offset 0. A refused write leaves byte and pointer.
TEST_F(SysvarTest, PageBytesFollowThePageRuleWithAndWithoutKweRange) {
  struct Case {
    bool range;
    int segments;
    int page;
    int offset;
    bool ok;
  } cases[] = {
      {false, 0, 14, 255, true},  {false, 0, 15, 255, true},  {false, 0, 16, 0, false},
      {false, 0, 16, 1, false},   {false, 0, 64, 0, false},   {false, 0, 255, 0, false},
      {false, 1, 47, 255, true},  {false, 1, 48, 0, false},    {false, 1, 48, 1, false},
      {true, 0, 14, 255, true},   {true, 0, 15, 0, false},    {true, 0, 16, 0, true},
      {true, 0, 16, 1, false},    {true, 0, 17, 0, false},    {true, 1, 15, 0, false},
      {true, 1, 16, 5, true},     {true, 1, 47, 255, true},   {true, 1, 48, 0, true},
      {true, 1, 48, 1, false},    {true, 1, 49, 0, false},    {true, 5, 176, 0, true},
      {true, 5, 176, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.range) + " " + std::to_string(c.segments) + " page " +
                 std::to_string(c.page) + " offset " + std::to_string(c.offset));
    set_segments(c.segments);
    g_proc.range_check_pages = c.range;
    init_work_areas();
    const std::string error =
        run_body(push(c.offset) + "        LET RP\n" + push(c.page) + "        LET RP2\n");
    if (c.ok) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(slot_get(2), c.page * 256 + c.offset);
    } else {
      EXPECT_EQ(error, out_of_bounds(c.page));
      EXPECT_EQ(slot_get(2), 4 * 256 + c.offset);
    }
  }
}

// The offset byte is checked against the page it lands in, too.
TEST_F(SysvarTest, AnOffsetWriteOnTheLimitPageIsRefused) {
  g_proc.range_check_pages = true;
  EXPECT_EQ(run_body("        16\n        LET IWP2\n"
                     "        1\n        LET IW\n"),
            out_of_bounds(16));
  EXPECT_EQ(slot_get(16), 16 * 256);
}

// INIT rewinds the slot it names; SET on a current slot marks, on an initial
// slot (RESET) goes back. For each of the nine buffers, by slot number.
TEST_F(SysvarTest, InitSetAndResetWorkOnTheSlotTheyName) {
  for (const BufferInfo& b : kBufferInfo) {
    SCOPED_TRACE(b.letter);
    init_work_areas();
    const std::string init = std::to_string(b.init_slot), cur = std::to_string(b.cur_slot);
    const int start = b.page * 256;
    EXPECT_EQ(run_body("        9\n        SKIP " + cur + "\n"
                       "        SET " + cur + "\n"
                       "        5\n        SKIP " + cur + "\n"),
              "");
    EXPECT_EQ(slot_get(b.init_slot), start + 9);
    EXPECT_EQ(slot_get(b.cur_slot), start + 14);
    EXPECT_EQ(run_body("        SET " + init + "\n"), "");
    EXPECT_EQ(slot_get(b.cur_slot), start + 9);
    EXPECT_EQ(run_body("        INIT " + cur + "\n"), "");
    EXPECT_EQ(slot_get(b.cur_slot), start);
    EXPECT_EQ(slot_get(b.init_slot), start + 9);
    EXPECT_EQ(run_body("        INIT " + init + "\n"), "");
    EXPECT_EQ(slot_get(b.init_slot), start);
  }
}

TEST_F(SysvarTest, PointerOperandsOutsideTheSlotsAreError21) {
  struct Case {
    const char* body;
    std::string error;
  } cases[] = {
      {"        INIT 1\n", invalid_pointer(0x01)},
      {"        INIT 20\n", invalid_pointer(0x14)},
      {"        SET 3\n", invalid_pointer(0x03)},
      {"        SET 126\n", invalid_pointer(0x7E)},
      {"        SET 72\n", invalid_pointer(0x48)},
      {"        2\n        SKIP 0\n", invalid_pointer(0x00)},
      {"        2\n        SKIP A 4\n", invalid_pointer(0x04)},
      {"        2\n        SKIP A 68\n", invalid_pointer(0x44)},
      // The count is popped before the register code is looked at.
      {"        SKIP 4\n", "Arithmetic stack underflow"},
      {"        SKIP A 1\n", "Arithmetic stack underflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(run_body(c.body), c.error);
  }
}

// SKIP moves by bytes in either direction; SKIP A moves past high-bit
// fields. Both clear the no-range-check flag.
TEST_F(SysvarTest, SkipMovesByBytesAndByFields) {
  const std::uint8_t fields[] = {0xC1, 0x42, 0x43, 0xC4, 0xC5, 0x46};  // AB C DEF
  std::memcpy(part() + 1024, fields, sizeof fields);
  EXPECT_EQ(run_body("        2\n        SKIP A RP\n"), "");
  EXPECT_EQ(slot_get(2), 1027);
  EXPECT_EQ(run_body("        0\n        SKIP A RP\n"
                     "        1\n        NEG\n        SKIP A RP\n"),
            "");
  EXPECT_EQ(slot_get(2), 1027);
  EXPECT_EQ(run_body("        SYSVAR USER\n        1\n        SKIP A RP\n"), "");
  EXPECT_EQ(slot_get(2), 1030);
  EXPECT_EQ(page().no_range_check, 0);
  EXPECT_EQ(run_body("        SYSVAR USER\n        3\n        NEG\n        SKIP RP\n"), "");
  EXPECT_EQ(slot_get(2), 1027);
  EXPECT_EQ(page().no_range_check, 0);
  // The page byte carries.
  EXPECT_EQ(run_body(push(300) + "        SKIP YP\n"), "");
  EXPECT_EQ(slot_get(14), 1792 + 300);
}

// SKIP A reads only inside the partition: a field that runs to its end, a
// pointer beyond it, or a count that no partition could hold is error 6 and
// the pointer stays; no count reads through an empty skip.
TEST_F(SysvarTest, SkipFieldsNeverReadsOutsideThePartition) {
  std::memset(part() + 4090, 0xA0, 6);
  slot_set(124, 4090);
  EXPECT_EQ(run_body("        1\n        SKIP A VP\n"), "Buffer Overflow");
  EXPECT_EQ(slot_get(124), 4090);
  part()[4095] = 0x20;
  EXPECT_EQ(run_body("        1\n        SKIP A VP\n"), "");
  EXPECT_EQ(slot_get(124), 4096);
  EXPECT_EQ(run_body("        1\n        SKIP A VP\n"), "Buffer Overflow");
  EXPECT_EQ(slot_get(124), 4096);

  slot_set(124, 60000);
  EXPECT_EQ(run_body("        1\n        SKIP A VP\n"), "Buffer Overflow");
  EXPECT_EQ(run_body("        0\n        SKIP A VP\n"), "");
  EXPECT_EQ(slot_get(124), 60000);

  EXPECT_EQ(run_body(push(0x7FFFFFFFFFFFLL) + "        SKIP A RP\n"), "Buffer Overflow");
  EXPECT_EQ(slot_get(2), 1024);
}

// KBC: reading it writes out pending screen output and tells whether a key
// waits (the key stays pending); LET KBC = 0 discards what is pending.
TEST_F(SysvarTest, KbcPollsTheKeyboardAndLetZeroDiscardsPendingInput) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  int screen[2];
  ASSERT_EQ(::pipe(screen), 0);
  const int saved_in = ::dup(0), saved_out = ::dup(1);
  ::dup2(slave, 0);
  ::dup2(screen[1], 1);

  term_write_string("Q");  // pending screen output
  const std::string quiet = run_body("        SYSVAR KBC\n        SYSVAR KBC\n");
  const std::vector<std::int64_t> none = stack();
  ASSERT_EQ(::write(master, "xy", 2), 2);
  pollfd arrived{slave, POLLIN, 0};  // the keys have crossed the terminal
  EXPECT_EQ(::poll(&arrived, 1, 30000), 1);
  const std::string typed = run_body("        SYSVAR KBC\n        SYSVAR KBC\n"
                                     "        0\n        LET KBC\n"
                                     "        SYSVAR KBC\n");
  const std::vector<std::int64_t> polled = stack();

  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(typed, "");
  EXPECT_EQ(none, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(polled, (std::vector<std::int64_t>{1, 1, 0}));
  ::fcntl(screen[0], F_SETFL, O_NONBLOCK);
  char shown[8] = {};
  ASSERT_EQ(::read(screen[0], shown, sizeof shown), 1);
  EXPECT_EQ(static_cast<unsigned char>(shown[0]), 'Q' | 0x80);
  // Nothing typed is left to read.
  ::fcntl(slave, F_SETFL, O_NONBLOCK);
  char left;
  EXPECT_EQ(::read(slave, &left, 1), -1);
  ::close(master);
  ::close(slave);
}

// A new operator number reaches the user-number server's table.
TEST_F(SysvarTest, LetOperReportsTheNewOperatorToTheServer) {
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  int numbers[2] = {-1, -1};
  ASSERT_EQ(get_user_number(2, numbers), 0);
  g_machine.user = static_cast<std::uint16_t>(numbers[0]);
  EXPECT_EQ(run_body(push(300) + "        LET OPER\n"), "");
  EXPECT_EQ(g_machine.oper, 300);
  vurn::user_entry entry{};
  ASSERT_EQ(usertable_attach(), 0);
  ASSERT_EQ(usertable_get(1, &entry, numbers[0]), 0);
  usertable_detach();
  EXPECT_EQ(entry.oper, 300);
  EXPECT_EQ(entry.pid, ::getpid());
}

}  // namespace
