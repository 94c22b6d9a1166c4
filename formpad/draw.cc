/*
 * Turns positions, attributes and text into terminal output, sending capability strings from the
 * shared caps table and single characters to term_out. Every drawing starts from sposition, and
 * error_pop builds its window from do_box_c and stand. The status returned by stand and do_box_c
 * is that of their last recorded output call, not of the whole drawing.
 */
#include "formpad/draw.h"

#include <term.h>
#include <termcap.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formpad/terminal.h"

namespace formpad {
namespace {

// Result of one output call: 0, or -1 when the byte could not be written.
int put(int c) { return m_out(c) == EOF ? -1 : 0; }

int put_cap(const char* cap) { return M_putp(cap) < 0 ? -1 : 0; }

int repeat(int c, int count) {
  int result = 0;
  for (int i = 0; i < count; ++i) result = put(c);
  return result;
}

}  // namespace

int sclear() {
  (void)put_cap(caps.clear);
  return put_cap(caps.attributes_off);
}

int sposition(int x, int y) {
  if (caps.cursor_move == nullptr) return put_cap(nullptr);
  // tgoto takes the column first, while tparm gets the row as its first parameter, hence the
  // swapped arguments.
  const char* move = use_termcap ? tgoto(caps.cursor_move, x, y) : tparm(caps.cursor_move, y, x);
  return put_cap(move);
}

int display(char* s) {
  for (char* p = s; *p != '\0'; ++p)
    if (*p == '\t') *p = '@';
  const std::size_t len = std::strlen(s);
  int result = std::fwrite(s, 1, len, term_out) == len ? 0 : -1;
  if (std::fflush(term_out) != 0) result = -1;
  return result;
}

int stand(int x, int y, const char* s, int att, int pad) {
  pad = std::clamp(pad, 0, kMaxDrawCells);
  // The attribute cookie takes the cells before the text: with attrib_space 1 and x 10 the cursor
  // goes to column 9, and the first character still lands in column 10.
  int result = sposition(x - caps.attrib_space, y);
  const bool highlight = (att & kAttHighlight) != 0;
  const bool input_field = (att & kAttFieldBits) != 0 && (att & kAttButton) == 0;
  if (highlight)
    result = put_cap(caps.stand_on);
  else if (caps.attrib_space > 0)
    result = put(input_field ? '[' : ' ');

  const int n = std::min(static_cast<int>(std::strlen(s)), pad);
  if (att & kAttHidden) {
    result = repeat('*', n);
  } else if (att & kAttButton) {
    for (int i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if ((c & 0x80) == 0) {
        result = put(c);
      } else if (caps.attrib_space == 0) {
        (void)put_cap(caps.underline_on);
        (void)put(c & 0x7F);
        result = put_cap(caps.underline_off);
        // Ending the underline can end standout as well on some terminals, so a highlighted button
        // turns it on again after the hot key.
        if (highlight) result = put_cap(caps.stand_on);
      } else {
        result = put(c & 0x7F);
      }
    }
  } else {
    for (int i = 0; i < n; ++i) result = put(static_cast<unsigned char>(s[i]));
  }
  if (n < pad) result = repeat(' ', pad - n);

  if (highlight)
    result = put_cap(caps.attrib_space > 0 ? caps.dim : caps.stand_off);
  else if (caps.attrib_space > 0)
    result = put(input_field ? ']' : ' ');
  std::fflush(term_out);
  return result;
}

int do_box_c(int x, int y, int w, int h, int clear) {
  w = std::min(w, kMaxDrawCells);
  h = std::min(h, kMaxDrawCells);
  const int inner = std::max(w - 2, 0);
  int result = 0;
  if (caps.graph_on) result = put_cap(caps.graph_on);
  (void)sposition(x, y);
  (void)put(caps.graph[kUpperLeft]);
  (void)repeat(caps.graph[kHLine], inner);
  result = put(caps.graph[kUpperRight]);
  for (int row = y + 1; row <= y + h - 2; ++row) {
    (void)sposition(x, row);
    (void)put(caps.graph[kVLine]);
    // The blanks are written outside graphics mode and carry the cursor to the right edge; without
    // clear the cursor jumps there and the inside stays as it was.
    if (clear) {
      if (caps.graph_off) (void)put_cap(caps.graph_off);
      (void)repeat(' ', inner);
      if (caps.graph_on) (void)put_cap(caps.graph_on);
    } else {
      (void)sposition(x + w - 1, row);
    }
    result = put(caps.graph[kVLine]);
  }
  (void)sposition(x, y + h - 1);
  (void)put(caps.graph[kLowerLeft]);
  (void)repeat(caps.graph[kHLine], inner);
  result = put(caps.graph[kLowerRight]);
  if (caps.graph_off) result = put_cap(caps.graph_off);
  std::fflush(term_out);
  return result;
}

// A message of 20 characters starts at column (56 - 20) / 2 + 12 = 30 and ends at 49, leaving 20
// columns on either side within the frame's 10 to 69.
short error_pop(const char* msg) {
  const int len = static_cast<int>(std::strlen(msg));
  (void)do_box_c(10, 10, 60, 5, 1);
  (void)stand((56 - len) / 2 + 12, 12, msg, 0, len);
  return get_key();
}

}  // namespace formpad
