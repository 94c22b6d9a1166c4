// Drawing primitives against the private terminal descriptions: the exact
// bytes of frames and attributed text with and without line graphics and
// magic cookies.
#include <unistd.h>

#include <string>

#include "formpad/draw.h"
#include "formpad_fixture.h"

namespace {

using namespace formpad;
using fptest::DrawCapture;
using fptest::use_terminal;

// The box is given as column 2, row 1, width 4, height 3, counted from 0, while the cursor
// sequences count from 1, so its top left corner appears as row 2, column 3.
TEST(Draw, FramesUseTheLineGraphicsOfTheDescription) {
  struct Case {
    const char* terminal;
    int clear;
    std::string bytes;
  };
  // With clear set, the two inner cells are written as blanks. Line graphics go off around them,
  // and the right edge needs no cursor move because the blanks already lead up to it.
  const Case cases[] = {
      {"fp-acs", 0,
       "\x1b(0\x1b[2;3HLQQK\x1b[3;3HX\x1b[3;6HX\x1b[4;3HMQQJ\x1b(B"},
      {"fp-acs", 1,
       "\x1b(0\x1b[2;3HLQQK\x1b[3;3HX\x1b(B  \x1b(0X\x1b[4;3HMQQJ\x1b(B"},
      {"fp-noacs", 0, "\x1b[2;3H+--+\x1b[3;3H|\x1b[3;6H|\x1b[4;3H+--+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    // Capturing starts before the terminal is chosen because that step can itself send bytes, as
    // fp-acs does. The first take drops them, leaving only the frame to compare.
    DrawCapture drawn;
    ASSERT_TRUE(use_terminal(c.terminal));
    (void)drawn.take();
    (void)do_box_c(2, 1, 4, 3, c.clear);
    EXPECT_EQ(drawn.take(), c.bytes);
  }
}

TEST(Draw, LineGraphicsAreSwitchedOnOnlyWhereTheTerminalHasThem) {
  DrawCapture drawn;
  ASSERT_TRUE(use_terminal("fp-acs"));
  EXPECT_EQ(drawn.take(), "\x1b)0");  // the alternate set enabled once
  ASSERT_TRUE(use_terminal("fp-noacs"));
  EXPECT_EQ(caps.graph_on, nullptr);
  // The fallback order is horizontal, vertical, then nine corners and junctions, all drawn as plus
  // signs.
  EXPECT_EQ(std::string(caps.graph), "-|+++++++++");
}

TEST(Draw, AttributedTextByAttributeAndTerminal) {
  struct Case {
    const char* name;
    const char* terminal;
    int reverse;
    const char* text;
    int att;
    int pad;
    std::string bytes;
  };
  // Byte 0xd3 is 'S' with bit 7 set, which marks the hot key. The literals are split after it
  // because a following 'a' would be read as another hex digit. On fp-xmc output starts one column
  // early, at 5 instead of 6, as the attribute takes a cell of its own.
  const Case cases[] = {
      {"plain field", "fp-acs", 1, "ab", kAttInput, 4, "\x1b[3;6Hab  "},
      {"highlight is reverse video", "fp-acs", 1, "ab", kAttHighlight, 4,
       "\x1b[3;6H\x1b[7mab  \x1b[m"},
      {"-r: highlight is standout", "fp-acs", 0, "ab", kAttHighlight, 4,
       "\x1b[3;6H\x1b[3mab  \x1b[23m"},
      {"text cut to its cells", "fp-acs", 1, "abcdef", 0, 3, "\x1b[3;6Habc"},
      {"hidden field shows stars", "fp-acs", 1, "abcde", kAttHidden, 5, "\x1b[3;6H*****"},
      {"button hot key underlined", "fp-acs", 1, "(\xd3" "ave)", kAttButton, 6,
       "\x1b[3;6H(\x1b[4mS\x1b[24mave)"},
      {"highlighted button keeps the highlight after the hot key", "fp-acs", 1,
       "(\xd3" "a)", kAttButton | kAttHighlight, 4,
       "\x1b[3;6H\x1b[7m(\x1b[4mS\x1b[24m\x1b[7ma)\x1b[m"},
      {"magic cookie: field framed one column left", "fp-xmc", 1, "ab", kAttInput, 4,
       "\x1b[3;5H[ab  ]"},
      {"magic cookie: plain text between blanks", "fp-xmc", 1, "ab", 0, 2, "\x1b[3;5H ab "},
      {"magic cookie: highlight starts there, dim ends it", "fp-xmc", 1, "ab",
       kAttHighlight | kAttInput, 3, "\x1b[3;5H\x9b" "7mab \x1b[2m"},
      {"magic cookie: no underline for the hot key", "fp-xmc", 1, "(\xd3)", kAttButton, 3,
       "\x1b[3;5H (S) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_reverse = c.reverse;
    DrawCapture drawn;
    ASSERT_TRUE(use_terminal(c.terminal));
    (void)drawn.take();
    (void)stand(5, 2, c.text, c.att, c.pad);
    EXPECT_EQ(drawn.take(), c.bytes);
  }
  // use_reverse is shared by the whole program, so the last case's value must not leak into later
  // tests.
  use_reverse = 1;
}

TEST(Draw, DisplayShowsTabsAsAt) {
  DrawCapture drawn;
  char text[] = "a\tb\t";
  (void)display(text);
  EXPECT_EQ(drawn.take(), "a@b@");
}

TEST(Draw, TermcapCallsPositionLikeTerminfo) {
  DrawCapture drawn;
  ASSERT_TRUE(use_terminal("fp-acs", true));
  (void)drawn.take();
  (void)sposition(3, 4);
  EXPECT_EQ(drawn.take(), "\x1b[5;4H");
  EXPECT_EQ(caps.graph_on, nullptr);  // no G3 entry: plain characters
  ASSERT_NE(caps.key_codes[0], nullptr);
  EXPECT_EQ(std::string(caps.key_codes[0]), "\x1bOu");
}

TEST(Draw, ErrorPopUpCentresItsMessageAndWaitsForAKey) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  tty_fd = fds[0];
  // The key is queued before the pop-up opens, so its wait ends at once instead of blocking the
  // test.
  ASSERT_EQ(::write(fds[1], "k", 1), 1);
  DrawCapture drawn;
  ASSERT_TRUE(use_terminal("fp-noacs"));
  (void)drawn.take();
  EXPECT_EQ(error_pop("four"), 'k');
  const std::string bytes = drawn.take();
  // Position 0 means the frame's top edge is the first thing drawn: 58 dashes and two corners make
  // it 60 wide.
  EXPECT_EQ(bytes.find("\x1b[11;11H+" + std::string(58, '-') + "+"), 0u);
  // (56 - 4) / 2 + 12 = 38: column 39, row 13 on the terminal.
  EXPECT_NE(bytes.find("\x1b[13;39Hfour"), std::string::npos);
  ::close(fds[0]);
  ::close(fds[1]);
  tty_fd = 0;
}

}  // namespace
