// Helpers shared by the toolkit's output and input functions: the cursor,
// the cell after a position, and how a byte shows in one cell.
#pragma once

#include <curses.h>

#include "tio/tio.h"

namespace tio {

struct Pos {
  int row;
  int col;
};

// Columns of the screen (the curses width once started).
inline int screen_cols() { return t_state.last_col + 1; }

inline Pos cursor() {
  Pos p{0, 0};
  getyx(stdscr, p.row, p.col);
  return p;
}

// The cell after `p` in reading order; false at the bottom-right cell.
bool cell_after(Pos p, Pos* next);

// One byte as it shows in a cell: bit 7 removed, control characters and
// DEL as '~', so that every byte takes exactly one cell.
inline int shown(int byte) {
  const int c = byte & 0x7F;
  return (c < 0x20 || c == 0x7F) ? '~' : c;
}

// Writes one cell at the cursor; curses moves the cursor on.
inline void put_cell(int byte) { (void)waddch(stdscr, static_cast<chtype>(shown(byte))); }

// Refreshes the screen when the refresh-immediately flag is set.
inline void refresh_if_now() {
  if (t_state.refresh_now != 0 && stdscr != nullptr) (void)refresh();
}

// The next key from `win`, translated as t_getch does; -1 when none comes.
int read_key(WINDOW* win);

// Moves to the cell after a region's end: end column + 1, or the end column
// itself when that is the last column.
void move_after(const tio_region& region);

// Frees every region and the pending one (the screen was cleared).
void forget_regions();

}  // namespace tio
