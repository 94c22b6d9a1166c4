// Key decoding: bytes arriving on the key descriptor become keys.
#include <unistd.h>

#include <string>
#include <vector>

#include "formpad/keys.h"
#include "formpad_fixture.h"

namespace {

using namespace formpad;

// A key descriptor fed through a pipe; its write end stays open, so a lone
// ESC is ended by the inter-byte time-out and not by end of file.
class KeyInput {
 public:
  KeyInput() {
    EXPECT_EQ(::pipe(fds_), 0);
    tty_fd = fds_[0];
    reset_key_state();
    caps.key_codes = {};
    caps.key_codes[0] = "\x1bOu";
    caps.key_codes[1] = "\x1bOd";
    caps.key_codes[4] = "\x1b[3~";
    caps.key_codes[kMousePosition] = "\x1b>";
    caps.key_codes[13] = "\x1bOP";
    caps.key_codes[16] = "\x1b[15~";
  }
  ~KeyInput() {
    ::close(fds_[0]);
    ::close(fds_[1]);
    tty_fd = 0;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_input() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(GetKey, DecodesSequencesHeldBytesAndMouseReports) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"sequences from the table", "\x1bOu\x1bOd\x1b[3~\x1bOP\x1b[15~",
       {XKEY_UP, XKEY_DOWN, XKEY_DELETE, XKEY_F1, XKEY_F4}},
      {"lone ESC after the time-out", "\x1b", {27}},
      {"ESC then a byte that starts no sequence", "\x1bx", {27, 'x'}},
      {"a broken sequence returns every byte", "\x1b[3x", {27, '[', '3', 'x'}},
      {"ESC ESC sequence", "\x1b\x1bOu", {27, 27, 'O', 'u'}},
      {"bytes above 0x7F come back negative", "\xe9" "a", {-23, 'a'}},
      {"mouse press then release", "\x1b>2;10;5X\x1b>0;12;7X", {XKEY_NULL, XKEY_MOUSE}},
      {"a report of 24 bytes without X is dropped",
       "\x1b>" + std::string(22, '1') + "a", {'a'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyInput input;
    input.send(c.bytes);
    for (int expected : c.keys) EXPECT_EQ(get_key(), expected);
  }
}

TEST(GetKey, MouseReportsKeepBothPositions) {
  KeyInput input;
  input.send("\x1b>2;10;5X\x1b>0;12;7X");
  EXPECT_EQ(get_key(), XKEY_NULL);
  EXPECT_EQ(get_key(), XKEY_MOUSE);
  EXPECT_EQ((std::vector<int>{mouse_down[0], mouse_down[1], mouse_down[2]}),
            (std::vector<int>{2, 10, 5}));
  EXPECT_EQ((std::vector<int>{mouse_up[0], mouse_up[1], mouse_up[2]}),
            (std::vector<int>{0, 12, 7}));
}

TEST(GetKey, BytesReadPastAShorterMatchAreNotLost) {
  // Trying the longer sequence first reads "ESC O x"; the shorter one then
  // matches "ESC O", and the x is the next key.
  KeyInput input;
  caps.key_codes[0] = "\x1bOxy";
  caps.key_codes[1] = "\x1bO";
  input.send("\x1bOxz");
  EXPECT_EQ(get_key(), XKEY_DOWN);
  EXPECT_EQ(get_key(), 'x');
  EXPECT_EQ(get_key(), 'z');
}

TEST(GetKeyDeathTest, EndOfKeyInputEndsTheProgramInsteadOfSpinning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KeyInput input;
        input.send("a");
        input.close_input();
        (void)get_key();
        (void)get_key();
      },
      ::testing::ExitedWithCode(kKeyInputEnded), "end of key input");
}

}  // namespace
