// Drawing primitives: cursor positioning, clearing, attributed text, frames
// with line-drawing characters and the error pop-up. All output goes to
// term_out (standard error).
#pragma once

namespace formpad {

// Attribute bits of stand().
inline constexpr int kAttHighlight = 1;
inline constexpr int kAttButton = 2;      // hot keys (bit 7) shown underlined
inline constexpr int kAttHidden = 32;     // one '*' per character
inline constexpr int kAttInput = 1024;    // an input field
// Bits that make a text an input field on a magic-cookie terminal.
inline constexpr int kAttFieldBits = 4 | 8 | 16 | 32 | 1024 | 2048;

// Frames and cells are clipped to this many columns and rows; nothing on a
// terminal is larger, and absurd sizes from a screen file or the command
// line must not keep the program drawing for ever.
inline constexpr int kMaxDrawCells = 160;

int sclear();
int sposition(int x, int y);  // column x, row y
// Writes s with every TAB replaced by '@' (in s itself).
int display(char* s);
// The text s at column x (less the magic-cookie cells), row y, in exactly
// pad cells, with the attributes att (bits above).
int stand(int x, int y, const char* s, int att, int pad);
// A frame of w columns and h rows; clear blanks its inside.
int do_box_c(int x, int y, int w, int h, int clear);
// msg centred in a framed pop-up; waits for one key and returns it.
short error_pop(const char* msg);

}  // namespace formpad
