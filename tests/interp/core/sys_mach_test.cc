// The machine utilities (system routine -246) on a fresh machine: the two
// transforms of the block line transfer, moves, dumps, the checksum,
// removing host files, the raw read and the alternate terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/term_port.h"
#include "interp/statements/sys_mach.h"
#include "interp/statements/sys_routines.h"
#include "interp/term/ports.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using namespace interp::statements;
using Bytes = std::vector<std::uint8_t>;

// Byte offsets of the buffers in the partition, 256 apart, used as part() + kZ. The pointer slots
// hold offsets of the same kind, so W's pointer after three written bytes is 2048 + 3 = 2051.
constexpr int kR = 1024, kZ = 1280, kX = 1536, kY = 1792, kW = 2048;

// Inputs and results share the user page, the N registers and the pointer slots, so whatever one
// call has changed must be set again before the next.
class SysMachTest : public spinetest::SpineTest {
 protected:
  // Runs sub-function f; the error that stopped it ("" none).
  std::string mach(int f) {
    // STATUS carries the sub-function number in and the result out. A sub-function that does not
    // set it leaves its own number there, as 9 and 22 do below.
    page().status = static_cast<std::uint8_t>(f);
    const std::size_t before = log().size();
    if (guarded([] { sys_mach(); })) return "";
    // "?" stands for a stop that added nothing to the log, where last_error() would hand back the
    // text of an older report.
    return log().size() == before ? "?" : last_error();
  }
  // The same with the terminal output captured.
  std::string mach_output(int f) {
    const std::string file = sandbox_.path("screen");
    const int saved = ::dup(1);
    const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(to, 1);
    const std::string error = mach(f);
    // Must come before descriptor 1 is put back, or output still buffered would miss the file.
    out_flush();
    ::dup2(saved, 1);
    ::close(saved);
    ::close(to);
    EXPECT_EQ(error, "");
    std::string shown = testsupport::read_file(file);
    for (char& c : shown) c = static_cast<char>(c & 0x7F);  // the wire sets bit 7
    return shown;
  }
  static void put(int at, const Bytes& bytes) { std::memcpy(part() + at, bytes.data(), bytes.size()); }
  static Bytes get(int at, int n) { return Bytes(part() + at, part() + at + n); }
  static void set_slot(int slot, int value) { slot_set(slot, static_cast<std::uint16_t>(value)); }
  // a, b, c, d behind X's initial pointer.
  static void params(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    // The place is worked out from slot 8 at this moment, so the slot must be set up before the
    // call.
    put(slot_get(8) + 176, {a, b, c, d});
  }
};

// Sub-function 14 looks for c d and writes a b instead; a 0 in b or d means that byte is not used.
// So 41 10 02 42 becomes 41 02 42, and with d 0 the lead alone is replaced: 10 41 becomes 20 21
// 41. Flag 7 of 0 sets bit 7 on what is written, 41 giving C1.
TEST_F(SysMachTest, EscapePairTranslationFromRToW) {
  struct Case {
    const char* name;
    std::uint8_t a, b, c, d, f7;
    Bytes in, out;
  } cases[] = {
      {"pair replaced", 0x02, 0, 0x10, 0x02, 2, {0x41, 0x10, 0x02, 0x42}, {0x41, 0x02, 0x42}},
      {"lead repeated", 0x02, 0, 0x10, 0x02, 2, {0x10, 0x10, 0x02}, {0x10, 0x02}},
      {"lead then other", 0x02, 0, 0x10, 0x02, 2, {0x10, 0x41}, {0x10, 0x41}},
      {"high bit added", 0x02, 0, 0x10, 0x02, 0, {0x41, 0x10, 0x43}, {0xC1, 0x90, 0xC3}},
      {"single lead, two bytes", 0x20, 0x21, 0x10, 0, 2, {0x10, 0x41}, {0x20, 0x21, 0x41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the R and W pointers back to the start of their buffers. The call moves both, so
    // without this the next case would go on where the last one ended.
    init_work_areas();
    params(c.a, c.b, c.c, c.d);
    page().flag[6] = 0;
    page().flag[7] = c.f7;
    put(kR, c.in);
    // N11 is the number of bytes to read. It has run down to -1 when the call returns, so it is
    // loaded before each call.
    nreg_set(11, static_cast<std::int64_t>(c.in.size()));
    ASSERT_EQ(mach(14), "");
    EXPECT_EQ(page().status, 0);
    EXPECT_EQ(get(kW, static_cast<int>(c.out.size())), c.out);
    EXPECT_EQ(slot_get(2), kR + c.in.size());   // R past what was read
    EXPECT_EQ(slot_get(18), kW + c.out.size());  // W past what was written
    EXPECT_EQ(nreg_get(11), -1);
  }
  // A lead pair split between two calls.
  init_work_areas();
  params(0x02, 0, 0x10, 0x02);
  page().flag[6] = 0;
  page().flag[7] = 2;
  put(kR, {0x10, 0x02});
  // Only the lead byte 10 is offered. Nothing can be decided without its successor, so W stays at
  // 2048 and flag 6 carries the lead over. The second call reads 02 where R now stands, writes a
  // single 02 and clears the flag.
  nreg_set(11, 1);
  ASSERT_EQ(mach(14), "");
  EXPECT_EQ(page().flag[6], 1);
  EXPECT_EQ(slot_get(18), kW);
  nreg_set(11, 1);
  ASSERT_EQ(mach(14), "");
  EXPECT_EQ(get(kW, 1), Bytes{0x02});
  EXPECT_EQ(page().flag[6], 0);
}

// Runs sub-function 15 until the source is used up; the blocks built.
std::vector<Bytes> blocks() {
  std::vector<Bytes> out;
  for (int i = 0; i < 10; ++i) {
    // Set on each pass, since the call replaces it with its result: 254 asks for another block,
    // other values end the loop. The limit of ten passes stops a result stuck at 254.
    page().status = 15;
    sys_mach();
    // Each block is built from the start of W, so it is copied out before the next call overwrites
    // it.
    out.push_back(Bytes(part() + kW, part() + slot_get(18)));
    ++page().flag[9];
    if (page().status != 254) break;
  }
  return out;
}

// 300 bytes make blocks of 128, 128 and 44. A full block is 3 header bytes, the data and a
// checksum, 132 in all; the short last one has no checksum and is 3 + 44 = 47.
TEST_F(SysMachTest, TransferBlocksOf128DataBytesWithAChecksum) {
  init_work_areas();
  params(0x10, 0, 0x20, 0x30);
  Bytes data(300);
  // The values run from 0x40 to 0x71, so the byte 0x10 that would be escaped does not occur and
  // the blocks can be compared with the source directly.
  for (int i = 0; i < 300; ++i) data[i] = static_cast<std::uint8_t>(0x40 + i % 50);
  put(kZ, data);
  set_slot(4, kZ + 300);  // Z's initial pointer ends the source
  page().flag[7] = 2;
  page().flag[9] = 7;
  nreg_set(11, 0);
  const std::vector<Bytes> out = blocks();
  ASSERT_EQ(out.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const int data_bytes = k < 2 ? 128 : 44;
    ASSERT_EQ(out[k].size(), static_cast<std::size_t>(k < 2 ? 132 : 47));
    EXPECT_EQ(out[k][0], 0x01);
    EXPECT_EQ(out[k][1], 7 + k);
    // The block number is followed by its complement: 7 gives F8. The cast is needed because ~
    // works on int and yields a negative value.
    EXPECT_EQ(out[k][2], static_cast<std::uint8_t>(~(7 + k)));
    EXPECT_EQ(Bytes(out[k].begin() + 3, out[k].begin() + 3 + data_bytes),
              Bytes(data.begin() + 128 * k, data.begin() + 128 * k + data_bytes));
    if (k < 2) {
      std::uint8_t sum = 0;
      for (int i = 0; i < 128; ++i) sum = static_cast<std::uint8_t>(sum + data[128 * k + i]);
      EXPECT_EQ(out[k][131], sum);
    }
  }
  EXPECT_EQ(page().status, 255);
  EXPECT_EQ(slot_get(6), kZ + 300);  // Z current stands at the end of the source
}

// The roles are the reverse of sub-function 14: a b is sought and c d written. With b 0, a alone
// matches; with d 0, c alone is written. A lead with the wrong successor, or none because the
// source ends, passes unchanged. Flag 7 of 0 strips bit 7 here, so C1 arrives as 41.
TEST_F(SysMachTest, TransferBlockEscapes) {
  struct Case {
    const char* name;
    std::uint8_t a, b, c, d, f7;
    Bytes in, out;
  } cases[] = {
      {"single escape", 0x10, 0, 0x20, 0x30, 2, {0x41, 0x10, 0x42}, {0x41, 0x20, 0x30, 0x42}},
      {"single escape, no second byte", 0x10, 0, 0x20, 0, 2, {0x10, 0x42}, {0x20, 0x42}},
      {"pair", 0x10, 0x11, 0x20, 0x21, 2, {0x10, 0x11, 0x43}, {0x20, 0x21, 0x43}},
      {"not a pair", 0x10, 0x11, 0x20, 0x21, 2, {0x10, 0x12}, {0x10, 0x12}},
      {"seven bits", 0x10, 0, 0x20, 0x30, 0, {0xC1, 0x42}, {0x41, 0x42}},
      {"escape at the end of the source", 0x10, 0x11, 0x20, 0x21, 2, {0x41, 0x10}, {0x41, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init_work_areas();
    params(c.a, c.b, c.c, c.d);
    put(kZ, c.in);
    set_slot(4, kZ + static_cast<int>(c.in.size()));
    page().flag[7] = c.f7;
    nreg_set(11, 0);
    ASSERT_EQ(mach(15), "");
    EXPECT_EQ(page().status, 255);
    Bytes shown = get(kW + 3, slot_get(18) - kW - 3);
    EXPECT_EQ(shown, c.out);
    EXPECT_EQ(slot_get(6), kZ + c.in.size());
  }
}

TEST_F(SysMachTest, APendingByteCrossesTheBlockBoundary) {
  init_work_areas();
  params(0x10, 0, 0x20, 0x30);
  Bytes data(127, 0x41);
  data.push_back(0x10);  // becomes the 128th data byte; its second byte is pending
  data.push_back(0x42);
  put(kZ, data);
  set_slot(4, kZ + static_cast<int>(data.size()));
  page().flag[7] = 2;
  nreg_set(11, 0);
  const std::vector<Bytes> out = blocks();
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 132u);
  // Index 130 is the 3 header bytes plus data byte 127, the last. 10 turns into 20 30, of which
  // only 20 still fits, so 30 opens the second block.
  EXPECT_EQ(out[0][130], 0x20);
  EXPECT_EQ(Bytes(out[1].begin() + 3, out[1].end()), (Bytes{0x30, 0x42}));

  // The pending byte alone, when the source ended with the block.
  init_work_areas();
  // Now the source is used up just as the first block is full, and that call must still ask for
  // another block because of the 30. The expected 30 also relies on init_work_areas() leaving the
  // bytes set by params().
  data.pop_back();
  put(kZ, data);
  set_slot(4, kZ + static_cast<int>(data.size()));
  nreg_set(11, 0);
  const std::vector<Bytes> out2 = blocks();
  ASSERT_EQ(out2.size(), 2u);
  EXPECT_EQ(Bytes(out2[1].begin() + 3, out2[1].end()), Bytes{0x30});
  EXPECT_EQ(nreg_get(11), 0);
}

// Sub-function 3 moves N0 bytes from R's pointer down one place and puts a 0 behind them: 2 3 4 go
// from 1025 to 1024, the 0 to 1027. Sub-function 4 moves N1 bytes up one place and leaves the
// first as it was.
TEST_F(SysMachTest, MovesInsideRAndTheirBounds) {
  put(kR, {1, 2, 3, 4, 5});
  set_slot(2, kR + 1);
  nreg_set(0, 3);
  ASSERT_EQ(mach(3), "");
  EXPECT_EQ(get(kR, 5), (Bytes{2, 3, 4, 0, 5}));
  nreg_set(0, 0);  // only the 0 byte before the pointer
  ASSERT_EQ(mach(3), "");
  EXPECT_EQ(get(kR, 5), (Bytes{0, 3, 4, 0, 5}));

  put(kR, {1, 2, 3, 4, 5});
  set_slot(2, kR);
  nreg_set(1, 3);
  ASSERT_EQ(mach(4), "");
  EXPECT_EQ(get(kR, 5), (Bytes{1, 1, 2, 3, 5}));
  EXPECT_EQ(page().status, 0);

  // Moving the byte at 4095 up would write at 4096. With pointer 0, sub-function 3 would write at
  // -1, which is FFFF in 16 bits; the message shows the high byte, FF, as it shows 70 for 7000.
  struct Case {
    int f, pointer, reg;
    std::int64_t count;
    const char* error;
  } cases[] = {
      {3, kR, 0, 5000, "Buffer Overflow"},
      {3, kR, 0, -1, "Buffer Overflow"},
      {4, kR, 1, -2, "Buffer Overflow"},
      {4, 4095, 1, 1, "Buffer Overflow"},
      {3, 0, 0, 1, "Tried to set buffer pointer out of bounds, to hex FF"},
      {4, 0x7000, 1, 1, "Tried to set buffer pointer out of bounds, to hex 70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    set_slot(2, c.pointer);
    nreg_set(c.reg, c.count);
    EXPECT_EQ(mach(c.f).substr(0, std::strlen(c.error)), c.error);
  }
}

TEST_F(SysMachTest, CompareAndMaskedDumps) {
  Bytes x(16), y(16);
  for (int i = 0; i < 16; ++i) x[i] = y[i] = static_cast<std::uint8_t>(0x30 + i);
  put(kX, x);
  put(kY, y);
  EXPECT_EQ(mach_output(5), "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F ");
  EXPECT_EQ(nreg_get(24), 0);
  part()[kY + 3] = 0;
  part()[kY + 15] = 0;
  (void)mach_output(5);
  // Bit i of N24 marks a difference at byte i: bytes 3 and 15 give 0008 + 8000.
  EXPECT_EQ(nreg_get(24), 0x8008);

  put(kZ, {'A', 0x07, 0x7F, 0xC2, ' ', 'z', 0x80, 0x1F, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
  EXPECT_EQ(mach_output(6), "A..B z..abcdefgh");
  EXPECT_EQ(page().status, 0);
  // N24 is now the input mask: 8003 has bits 0, 1 and 15, so bytes 41, 07 and 68 are printed and
  // the 13 others leave three blanks each.
  nreg_set(24, 0x8003);
  EXPECT_EQ(mach_output(7), "41 07 " + std::string(13 * 3, ' ') + "68 ");
}

TEST_F(SysMachTest, ChecksumOverTheNamedBuffer) {
  put(kZ, {1, 2, 3, 250});
  page().flag[5] = 250;
  page().length = 4;
  // N0 names the pointer slot, here Z's current pointer. The bytes are added to the sum already in
  // flag 5: 250 + 1 + 2 + 3 + 250 = 506, less 256 is 250.
  nreg_set(0, 6);
  ASSERT_EQ(mach(13), "");
  EXPECT_EQ(page().flag[5], (250 + 1 + 2 + 3 + 250) % 256);
  EXPECT_EQ(page().status, 0);
  nreg_set(0, 7);  // no current pointer
  ASSERT_EQ(mach(13), "");
  EXPECT_EQ(page().status, 13);
  EXPECT_EQ(page().flag[5], (250 + 1 + 2 + 3 + 250) % 256);
}

TEST_F(SysMachTest, UnlinkRemovesOnlyRegularFiles) {
  const std::string dir = sandbox_.path("u");
  std::filesystem::create_directory(dir);
  testsupport::write_file(dir + "/file", "x");
  testsupport::write_file(dir + "/target", "x");
  std::filesystem::create_directory(dir + "/dir");
  std::filesystem::create_symlink(dir + "/target", dir + "/link");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sock", dir.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  // STATUS 0 means removed, 1 refused, 255 failed. The missing file stands last because N0 and the
  // text in Z, checked after the loop, come from the last call.
  struct Case {
    const char* name;
    int status;
    bool stays;
  } cases[] = {
      {"file", 0, false}, {"dir", 1, true}, {"sock", 1, true}, {"link", 1, true}, {"missing", 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    std::memset(part() + kZ, 0, 256);
    std::memcpy(part() + kZ, path.c_str(), path.size() + 1);
    ASSERT_EQ(mach(21), "");
    EXPECT_EQ(page().status, c.status);
    // symlink_status() looks at the name itself, where following the link would answer for its
    // target.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), c.stays);
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/target"));  // the link was not followed
  EXPECT_EQ(nreg_get(0), ENOENT);
  char text[80];
  hibit_to_str(part() + kZ, text, sizeof text);
  EXPECT_STREQ(text, std::strerror(ENOENT));

  // 22: the text of the error in N0; STATUS is left.
  nreg_set(0, EACCES);
  ASSERT_EQ(mach(22), "");
  EXPECT_EQ(page().status, 22);
  hibit_to_str(part() + kZ, text, sizeof text);
  EXPECT_STREQ(text, std::strerror(EACCES));
}

TEST_F(SysMachTest, SettingsTokenAndUnusedNumbers) {
  nreg_set(25, std::int64_t{3} << 32);
  ASSERT_EQ(mach(2), "");
  EXPECT_EQ(nreg_get(25), (std::int64_t{3} << 32) | kWorkStringToken);  // no host address
  nreg_set(0, 1);
  ASSERT_EQ(mach(10), "");
  // Cleared in between, so the 1 can only be what sub-function 10 stored and 9 returned; 18 and 17
  // are tested the same way.
  nreg_set(0, 0);
  ASSERT_EQ(mach(9), "");
  EXPECT_EQ(nreg_get(0), 1);
  EXPECT_EQ(page().status, 9);
  nreg_set(0, 12);
  ASSERT_EQ(mach(18), "");
  nreg_set(0, 0);
  ASSERT_EQ(mach(17), "");
  EXPECT_EQ(nreg_get(0), 12);
  for (int f : {0, 19, 23, 40, 255}) {
    SCOPED_TRACE(f);
    // Stored before the snapshot because mach() writes the same number into STATUS, which would
    // otherwise count as a change.
    page().status = static_cast<std::uint8_t>(f);
    const Bytes before = get(0, kUserPageBytes);
    ASSERT_EQ(mach(f), "");
    Bytes after = get(0, kUserPageBytes);
    EXPECT_EQ(after, before);
  }
}

TEST_F(SysMachTest, RawReadIntoTheAddressOfASlot) {
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  ASSERT_EQ(::write(keys[1], "kxy", 3), 3);
  const int saved = ::dup(0);
  ::dup2(keys[0], 0);
  interp::term::port_init(0, 0);
  g_settings.server_mode = false;  // the keys come from the pipe on port 0
  // 1: one key at Z's current pointer.
  slot_set(6, kZ + 3);
  ASSERT_EQ(mach(1), "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(part()[kZ + 3], 'k');
  // 12: LENGTH keys at the address that user page byte N0 holds.
  slot_set(166, kZ + 10);
  // N0 gives the place of the slot, not the target: slot 166 holds 1290, where x and y go. On
  // return N0 is the number of keys stored.
  nreg_set(0, 166);
  nreg_set(1, 500);
  page().length = 2;
  page().flag[0] = 0x01;  // options: stop once LENGTH keys are stored
  const std::string error = mach(12);
  EXPECT_EQ(error, "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(get(kZ + 10, 2), (Bytes{'x', 'y'}));
  EXPECT_EQ(page().char_col, 2);
  EXPECT_EQ(nreg_get(0), 2);

  struct Case {
    int target;
    int length;
    const char* error;
  } cases[] = {{0xFFF0, 2, "Tried to set buffer pointer"}, {4095, 2, "Buffer Overflow"}};
  for (const Case& c : cases) {
    slot_set(166, static_cast<std::uint16_t>(c.target));
    // Loaded again because a call can leave its count in N0. The pipe is empty by now, so the
    // error has to come from checking the target, not from a key. At 4095 the first byte would fit
    // and the second would not.
    nreg_set(0, 166);
    page().length = static_cast<std::uint8_t>(c.length);
    EXPECT_EQ(mach(12).substr(0, std::strlen(c.error)), c.error);
  }
  ::dup2(saved, 0);
  ::close(saved);
  ::close(keys[0]);
  ::close(keys[1]);
}

TEST_F(SysMachTest, AlternateTerminalOnADevice) {
  auto key = [](const char* text) {
    // Clearing the field ends the name with a 0 and removes the rest of a longer one. The text
    // must be shorter than the field.
    std::memset(page().key, 0, sizeof page().key);
    std::memcpy(page().key, text, std::strlen(text));
  };
  key("/dev/null");
  ASSERT_EQ(mach(8), "");
  EXPECT_EQ(page().status, 0);
  // Kept so that fcntl() can show the number closed once the ports have moved off it.
  const int fd = interp::term::port_fd_raw(4);
  EXPECT_GT(fd, 2);
  EXPECT_EQ(interp::term::port_fd_raw(5), fd);
  key("/nonexistent/tty");
  ASSERT_EQ(mach(8), "");
  EXPECT_EQ(page().status, 1);
  // Back on the user terminal; the device's descriptor closed.
  EXPECT_EQ(interp::term::port_fd_raw(4), interp::term::port_fd_raw(0));
  EXPECT_EQ(interp::term::port_fd_raw(5), interp::term::port_fd_raw(1));
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(assign_device_fds(nullptr), 1);
}

}  // namespace
