// Cursor moves and output over a screen with protected regions: text
// written with t_puts skips protected cells, clearing stops at them, and the
// field moves go from gap to gap between them.
#include <cstdio>
#include <cstring>

#include "tio/mask_records.h"
#include "tio/screen_cells.h"
#include "tio/tio.h"

namespace tio {

// Works from the curses cursor, which the functions read back instead of tracking positions
// themselves. The field moves, t_clreol and t_puts walk the region list in t_state.head, which is
// ordered by start. t_puts gets past a region with cell_after, which goes on to the next row; the
// others use move_after, which stays in the region's end row. Functions call one another, so one
// call may refresh several times while t_state.refresh_now is set.
bool cell_after(Pos p, Pos* next) {
  if (p.col < t_state.last_col) {
    *next = {p.row, p.col + 1};
    return true;
  }
  if (p.row < t_state.last_row) {
    *next = {p.row + 1, 0};
    return true;
  }
  return false;
}

// With 80 columns, a region ending at (4, 30) gives (4, 31), but one ending at (4, 79) leaves the
// cursor on (4, 79), still a protected cell.
void move_after(const tio_region& region) {
  const int col = region.end_col < t_state.last_col ? region.end_col + 1 : region.end_col;
  (void)move(region.end_row, col);
}

}  // namespace tio

using tio::cursor;
using tio::Pos;

int t_move(int row, int col) noexcept {
  t_state.status = 0;
  if (move(row, col) == ERR) return -1;
  tio::refresh_if_now();
  return 0;
}

int t_home() noexcept { return t_move(0, 0); }

int t_putc(int c) noexcept {
  t_state.status = 0;
  // The mask keeps high bits of c from acting as curses attributes. Unlike t_puts, this writes
  // inside regions too.
  const int rc = addch(static_cast<chtype>(c & 0xFF));
  tio::refresh_if_now();
  return rc == ERR ? -1 : 0;
}

int t_beep() noexcept {
  t_state.status = 0;
  return beep() == ERR ? -1 : 0;
}

int t_blank(int n) noexcept {
  t_state.status = 0;
  const Pos at = cursor();
  // Regions are not looked at here, so the caller has to bound n.
  for (int i = 0; i < n; ++i) (void)addch(' ');
  (void)move(at.row, at.col);
  tio::refresh_if_now();
  return 0;
}

int t_clear() noexcept {
  t_state.status = 0;
  (void)attrset(A_NORMAL);
  const int rc = clear();
  tio::refresh_if_now();
  return rc == ERR ? -1 : 0;
}

namespace {

void put_cells(const char* text, int count) {
  for (int i = 0; i < count; ++i) tio::put_cell(static_cast<unsigned char>(text[i]));
}

// The first region that contains the position or starts after it.
const tio_region* region_from(Pos p) {
  // Regions that do not overlap end in the order they start, so the first hit is the nearest.
  for (const tio_region* r = t_state.head.next; r != nullptr; r = r->next)
    if (t_pos_ge(r->end_row, r->end_col, p.row, p.col) != 0) return r;
  return nullptr;
}

}  // namespace

int t_puts(const char* text) noexcept {
  t_state.status = 0;
  if (text == nullptr) return 0;
  int left = static_cast<int>(std::strlen(text));
  // With a region from (5, 10) to (5, 14) and the cursor at (5, 8), "ABCDEFGHIJ" puts AB in
  // columns 8 and 9, drops CDEFG and goes on with HIJ at column 15.
  while (left > 0) {
    const Pos at = cursor();
    const tio_region* r = region_from(at);
    if (r == nullptr) {
      // The + 1 counts the bottom-right cell: from (23, 70) on a 24 by 80 screen 10 cells are
      // left, and further text is dropped.
      const int cells = t_distance(at.row, at.col, t_state.last_row, t_state.last_col) + 1;
      put_cells(text, left < cells ? left : cells);
      break;
    }
    if (t_pos_lt(at.row, at.col, r->start_row, r->start_col) != 0) {
      const int cells = t_distance(at.row, at.col, r->start_row, r->start_col);
      const int n = left < cells ? left : cells;
      put_cells(text, n);
      text += n;
      left -= n;
      continue;
    }
    // Inside a protected region: the text meant for its cells is dropped.
    const int cells = t_distance(at.row, at.col, r->end_row, r->end_col) + 1;
    if (left < cells) break;
    text += cells;
    left -= cells;
    Pos next{};
    if (!tio::cell_after({r->end_row, r->end_col}, &next)) break;
    (void)move(next.row, next.col);
  }
  tio::refresh_if_now();
  return 0;
}

int t_putnum(int value, int width) noexcept {
  char text[64];
  if (width < 0 || width >= static_cast<int>(sizeof text)) width = 0;
  std::snprintf(text, sizeof text, "%*d", width, value);
  return t_puts(text);
}

int t_clreol() noexcept {
  t_state.status = 0;
  const Pos start = cursor();
  // From inside a region, the row cleared is the one where that region ends, which may be a later
  // row.
  if (const tio_region* in = t_region_at(start.row, start.col)) {
    if (in->end_col >= t_state.last_col) {
      tio::refresh_if_now();
      return 0;
    }
    tio::move_after(*in);
  }
  Pos at = cursor();
  const int row = at.row;
  for (const tio_region* r = region_from(at); r != nullptr && r->start_row == row; r = r->next) {
    at = cursor();
    (void)t_blank(t_distance(at.row, at.col, r->start_row, r->start_col));
    // A region that goes on to a later row, or fills the row to its end,
    // leaves nothing more of this row to clear.
    if (r->end_row > row || r->end_col >= t_state.last_col) {
      (void)move(start.row, start.col);
      tio::refresh_if_now();
      return 0;
    }
    tio::move_after(*r);
  }
  (void)clrtoeol();
  (void)move(start.row, start.col);
  tio::refresh_if_now();
  return 0;
}

int t_clear_fields() noexcept {
  t_state.status = 0;
  const Pos at = cursor();
  const int saved = t_state.refresh_now;
  // Stops t_clreol from refreshing at every row; the flag must be restored before the closing
  // refresh_if_now, which would otherwise do nothing.
  t_state.refresh_now = 0;
  for (int row = 0; row <= t_state.last_row; ++row) {
    (void)move(row, 0);
    (void)t_clreol();
  }
  t_state.refresh_now = static_cast<std::int16_t>(saved);
  (void)move(at.row, at.col);
  tio::refresh_if_now();
  return 0;
}

int t_nextfield() noexcept {
  t_state.status = 0;
  const Pos at = cursor();
  // move_after may have left the cursor on the end cell of a region that reaches the last column.
  // The test must be strict there, or the same region would be found again and the cursor would
  // never advance.
  const bool last_col = at.col >= t_state.last_col;
  for (const tio_region* r = t_state.head.next; r != nullptr; r = r->next) {
    const bool ends_after = last_col ? t_pos_gt(r->end_row, r->end_col, at.row, at.col) != 0
                                     : t_pos_ge(r->end_row, r->end_col, at.row, at.col) != 0;
    if (ends_after) {
      tio::move_after(*r);
      tio::refresh_if_now();
      return 0;
    }
  }
  (void)move(t_state.last_row, t_state.last_col);
  tio::refresh_if_now();
  return 0;
}

int t_prevfield() noexcept {
  t_state.status = 0;
  const Pos at = cursor();
  // The last region ending at or before the cursor wins, so from inside a gap the move goes to
  // that gap's start.
  const tio_region* found = nullptr;
  for (const tio_region* r = t_state.head.next; r != nullptr; r = r->next)
    if (t_pos_le(r->end_row, r->end_col, at.row, at.col) != 0) found = r;
  if (found != nullptr)
    tio::move_after(*found);
  else
    (void)move(0, 0);
  tio::refresh_if_now();
  return 0;
}

int t_attr(int a) noexcept {
  t_state.status = 0;
  const Pos at = cursor();
  // The position was read before the space is written, so the space fills the cell where the
  // region begins or ends.
  const int rc = (a & tio::kAttrProtectBit) != 0 ? t_region_begin(at.row, at.col) : t_region_end(at.row, at.col);
  (void)t_putc(' ');
  return rc;
}
