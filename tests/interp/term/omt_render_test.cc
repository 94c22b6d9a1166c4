// The adapter's rendering on the private terminfo entries of omt_test.ti:
// the exact bytes written for a stream of t630 output.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/core/runtime.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_port.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/byte_source.h"
#include "interp/term/keyboard.h"
#include "interp/term/omt_render.h"
#include "tests/support/sandbox.h"

namespace {

namespace term = interp::term;

class OmtRenderTest : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    fd_ = ::memfd_create("omt", 0);
    ASSERT_GE(fd_, 0);
    interp::core::g_settings.emulation = true;
    ::setenv("OMT_TERMINFO", OMT_TEST_TERMINFO, 1);
    for (const char* name : {"OMT_TERM", "OMT_TURBO", "OMT_GRAPHICS", "OMT_STATUSTYPE", "OMT_LANG",
                             "OMT_ATTR", "OMT_COLOR", "OMT_STATUSINVERT"})
      ::unsetenv(name);
    ::setenv("KWE", sandbox_.kwe().c_str(), 1);
    interp::core::g_proc.root = sandbox_.kwe();
    term::omt_set_output_fd(fd_);
  }
  void TearDown() override {
    // The adapter's replies wait in the process's type-ahead ring.
    interp::core::term_clear_typeahead();
    term::omt_forget();
    term::omt_set_output_fd(1);
    interp::core::g_settings.emulation = false;
    ::close(fd_);
  }

  // Starts the adapter on the terminal name; its first output is dropped.
  void start(const char* name) {
    ::setenv("OMT_TERM", name, 1);
    ASSERT_EQ(term::omt_init(), 0);
    term::omt_update();
    (void)taken();
  }
  // Feeds the stream as the output buffer's flush does.
  void show(const std::string& stream) {
    term::omt_feed(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
    term::omt_update_screen();
  }
  // What the adapter wrote since the last call.
  std::string taken() {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    std::string bytes(static_cast<std::size_t>(end), '\0');
    if (end > 0) (void)!::pread(fd_, bytes.data(), bytes.size(), 0);
    (void)!::ftruncate(fd_, 0);
    ::lseek(fd_, 0, SEEK_SET);
    return bytes;
  }

  int fd_ = -1;
};

TEST_F(OmtRenderTest, UnknownTerminalNameFailsTheStart) {
  ::setenv("OMT_TERM", "no-such-terminal", 1);
  EXPECT_EQ(term::omt_init(), 2);
  EXPECT_EQ(term::omt_screen_model(), nullptr);
}

TEST_F(OmtRenderTest, OnlyChangedCellsAreDrawn) {
  start("mk-test");
  show("hello");
  EXPECT_EQ(taken(), "\x1b[0;1m\x1b(Bhello");
  // A full comparison of an unchanged screen writes nothing at all.
  term::omt_refresh();
  EXPECT_EQ(taken(), "");
  // The same text again over itself draws no cell; the real cursor is
  // where the model's is.
  show("\x1bHhello");
  EXPECT_EQ(taken(), "");
  // One changed cell: two steps back, the cell, nothing else.
  show("\x1bHhelp");
  EXPECT_EQ(taken(), "\b\bp");
}

TEST_F(OmtRenderTest, CursorMovesPickTheCheapestBytes) {
  struct Case {
    const char* what;
    std::string stream;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"two left: single steps", "\x1bY!", "\b\b"},
      {"three left: addressing", "\x1bY ", "\x1b[1;1H"},
      {"forward over shown cells: written again", "\x1bY%", "de"},
      {"forward over a blank: written again", "\x1bY'", "def "},
      {"more than five forward: addressing", "\x1bY*", "\x1b[1;11H"},
      {"other row: addressing", "\x1bX%\x1bY%", "\x1b[6;6H"},
      {"in place: nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start("mk-test");
    show("abcdef\x1bY#");  // cursor on 'd'
    (void)taken();
    show(c.stream);
    EXPECT_EQ(taken(), c.bytes);
    term::omt_forget();
  }
}

TEST_F(OmtRenderTest, StatusLineOnARowOrTheTerminalsOwnLine) {
  struct Case {
    const char* what;
    const char* term;
    const char* type;
    std::string bytes;  // what showing the status text writes
  };
  const std::string text40 = " note" + std::string(35, ' ');
  const std::vector<Case> cases = {
      {"25th row", "mk-25", nullptr,
       "\x1b[25;2H\x1b[m\x1b[7mnote" + std::string(74, ' ') + "\x1b[m\x1b[1;1H"},
      {"the terminal's status line", "mk-hs", nullptr, "\x1b]2; note" + std::string(36, ' ') + "\a\x1b[1;1H"},
      {"type 2 keeps it on the last row", "mk-hs", "2", ""},  // 24 lines: no room
      {"type 0: none", "mk-25", "0", ""},
      {"24 lines without hs: none", "mk-test", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.type != nullptr)
      ::setenv("OMT_STATUSTYPE", c.type, 1);
    else
      ::unsetenv("OMT_STATUSTYPE");
    start(c.term);
    show("\x1b" "dnote\x1d\x1b" "b");
    EXPECT_EQ(taken(), c.bytes);
    term::omt_forget();
  }
}

// A status line the program never lit is left alone: on a terminal whose
// own status line is its window title, the title stays as it was from the
// start to the end of the run. Once lit, it is blanked and given back at
// the end.
TEST_F(OmtRenderTest, TheTerminalsOwnStatusLineIsTouchedOnlyWhenLit) {
  ::setenv("OMT_TERM", "mk-hs", 1);
  ASSERT_EQ(term::omt_init(), 0);
  show("\x1b" "dnote\x1d" "text\x1b" "c");
  term::omt_suspend_adapter();
  const std::string quiet = taken();
  EXPECT_EQ(quiet.find("\x1b]2;"), std::string::npos) << quiet;
  term::omt_forget();
  start("mk-hs");
  show("\x1b" "dnote\x1d\x1b" "b");
  (void)taken();
  term::omt_suspend_adapter();
  EXPECT_TRUE(taken().starts_with("\x1b]2; " + std::string(40, ' ') + "\a\x1b]2;\a")) << taken();
}

TEST_F(OmtRenderTest, KeyboardLockShowsOnTheStatusLine) {
  start("mk-25");
  term::omt_keyboard_lock(true);
  const std::string locked = taken();
  EXPECT_NE(locked.find("KEYBD LOCK"), std::string::npos) << locked;
  term::omt_keyboard_lock(false);
  EXPECT_EQ(taken().find("KEYBD LOCK"), std::string::npos);
}

TEST_F(OmtRenderTest, LineDrawingThroughTheCharacterSetOrAsciiPieces) {
  struct Case {
    const char* what;
    const char* term;
    const char* graphics;
    std::string drawn;
    bool acs;
  };
  const std::vector<Case> cases = {
      {"alternate set", "mk-test", "0", "\x1b(0q", true},
      {"OMT_GRAPHICS unset", "mk-test", nullptr, "-|", false},
      {"OMT_GRAPHICS=1", "mk-test", "1", "-|", false},
      {"terminal without acs", "mk-noacs", "0", "-|", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.graphics != nullptr)
      ::setenv("OMT_GRAPHICS", c.graphics, 1);
    else
      ::unsetenv("OMT_GRAPHICS");
    start(c.term);
    show("\x0e`a\x0f");
    const std::string out = taken();
    EXPECT_NE(out.find(c.drawn), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b(0") != std::string::npos, c.acs) << out;
    term::omt_forget();
  }
}

TEST_F(OmtRenderTest, MagicCookiesForceTurboZero) {
  ::setenv("OMT_TURBO", "6", 1);
  start("mk-xmc");
  EXPECT_EQ(term::omt_settings().turbo, 0);
  EXPECT_EQ(term::omt_settings().cookie, 1);
  term::omt_forget();
  start("mk-test");
  EXPECT_EQ(term::omt_settings().turbo, 6);
}

TEST_F(OmtRenderTest, ScrollingKeepsTheStatusLineInPlace) {
  start("mk-25");
  show("\x1b@ 7\n");  // LF on row 23
  const std::string out = taken();
  // The top line goes (the real cursor is already there), and a line
  // inserted at row 23 pushes the status line back to row 24.
  EXPECT_TRUE(out.starts_with("\x1b[M\x1b[24;1H\x1b[L")) << out;
  term::omt_forget();
  start("mk-test");
  show("\x1b@ 7\n");
  EXPECT_EQ(taken().find("\x1b[L"), std::string::npos);
}

TEST_F(OmtRenderTest, TranslationFileMapsBothWays) {
  std::filesystem::create_directories(sandbox_.kwe() + "/config/omt");
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/omt/omt_lang",
                                      ":fr\n42=C5\n:de\n  # umlaut\n\n41=C4\n"
                                      // an over-long comment whose tail is no line
                                      "#" + std::string(126, '-') + "42=C5\n:it\n43=C6\n"));
  ::setenv("OMT_LANG", "de", 1);
  start("mk-test");
  EXPECT_EQ(term::omt_input_map(0xC4), 'A');
  EXPECT_EQ(term::omt_input_map(0xC5), 0xC5);  // another section
  show("AB");
  EXPECT_NE(taken().find("\xC4" "B"), std::string::npos);
}

TEST_F(OmtRenderTest, ClearToEndAfterAnAttributeCellDrawsBlanks) {
  ::setenv("OMT_ATTR", "1", 1);  // attribute cells show '#'
  start("mk-test");
  show("\x1b!\x08\x1bh");
  const std::string out = taken();
  EXPECT_EQ(std::count(out.begin(), out.end(), '#'), 1) << out;  // the attribute cell only
}

TEST_F(OmtRenderTest, NativeTerminalGetsTheModelBackInT630Form) {
  interp::core::g_settings.emulation = false;  // a native terminal: the model is a shadow
  start("mk-test");
  show("ab\x1b!\x08\x0eq\x0f");
  EXPECT_EQ(taken(), "");  // nothing rendered
  term::omt_transmit_screen();
  std::string rows;
  for (int r = 1; r < 23; ++r) rows += "\r\n";
  EXPECT_EQ(taken(), "\x1bK" "ab\x1b!\x08\x0eq\r\n" + rows + "\x1bX \x1bY$\x0f");
}

// An attribute written over cells already shown changes them in the model
// only (no full update after an attribute change by default); a key read
// and a DELAY compare the whole screen first, so the waiting user sees them.
TEST_F(OmtRenderTest, KeyReadAndDelayBringChangedAttributesOut) {
  struct Case {
    const char* what;
    void (*wait)();
  };
  const std::vector<Case> cases = {
      {"key read",
       [] {
         ASSERT_TRUE(term::kbd_typeahead_put('x'));
         EXPECT_EQ(term::mgetchar(), 'x');
       }},
      {"DELAY", [] { interp::core::stmt_delay(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start("mk-test");
    show("abcd");
    (void)taken();
    show("\x1bH\x1b!\x08");  // reverse from the first cell on
    const std::string written = taken();
    EXPECT_EQ(written.find("bcd"), std::string::npos) << written;
    c.wait();
    const std::string refreshed = taken();
    EXPECT_NE(refreshed.find("\x1b[0;7;1m\x1b(Bbcd"), std::string::npos) << refreshed;
    term::omt_forget();
  }
}

TEST_F(OmtRenderTest, ReplyFloodNeverOutgrowsTheRing) {
  start("mk-test");
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "\x1bZ";
  show(flood);
  EXPECT_EQ(term::kbd_typeahead_count(), static_cast<int>(term::kTypeAheadBytes));
  // Only whole replies: row and column come in pairs.
  EXPECT_EQ(term::kbd_typeahead_count() % 2, 0);
}

}  // namespace
