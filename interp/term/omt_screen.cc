/*
 * Interprets a byte stream as terminal output and keeps the resulting screen in fixed planes of
 * characters and attributes. Bytes enter through feed, which hands them one at a time to the
 * function held in state; that function changes the model, replaces state while an escape sequence
 * still needs arguments, and goes back to omt_put_char when it is complete. Model changes reach
 * the real display through the sink returned by out(), either at once or by an update that follows
 * full_update. Attributes are sparse: a cell marked kNoAttr takes its field from the nearest
 * earlier cell that has one, so code that writes or moves cells must keep that chain and the end
 * marker in the last cell intact.
 */
#include "interp/term/omt_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace interp::term {

OmtSink OmtScreen::null_sink_;

namespace {

constexpr unsigned char kEsc = 27;
constexpr unsigned char kSo = 14;
constexpr unsigned char kSi = 15;
constexpr unsigned char kGs = 29;

// kNoAttr is a marker value and not a set of flags, so it is ruled out before the cell bit is
// tested.
constexpr bool is_attr_cell(std::uint8_t a) { return a != kNoAttr && (a & kAttrCell) != 0; }
constexpr int row_start(int pos) { return pos - pos % kOmtCols; }

// ---- argument states: each takes the byte after an escape command ----

// Discards param_count bytes, then returns to the normal state.
void st_discard(OmtScreen& s, unsigned char) {
  // The count drops before the test, so a count of 3 eats exactly three bytes: 3 to 2, 2 to 1,
  // then 1 to 0 restores the normal state. Control bytes and ESC are eaten like others.
  if (--s.param_count <= 0) s.state = omt_put_char;
}

void st_attr(OmtScreen& s, unsigned char b) {
  s.state = omt_put_char;
  s.write_attribute(b);
}

// The argument is the row plus 32, so a blank means row 0 and '%' (37) means row 5. A value out of
// range leaves the row as it was, though the byte is still consumed.
void st_row(OmtScreen& s, unsigned char b) {
  s.state = omt_put_char;
  if (b >= 32 && b - 32 < kOmtRows) s.row = b - 32;
  s.settle();
}

void st_col(OmtScreen& s, unsigned char b) {
  s.state = omt_put_char;
  if (b >= 32 && b - 32 < kOmtCols) s.col = b - 32;
  s.settle();
}

// Second argument of ESC @: the column came first and waits in pending_col. Both are checked
// together, so one bad coordinate leaves the cursor where it was. For example '*' (42) then '#'
// (35) goes to column 10, row 3.
void st_at_row(OmtScreen& s, unsigned char b) {
  s.state = omt_put_char;
  const int c = s.pending_col - 32;
  const int r = b - 32;
  if (c >= 0 && c < kOmtCols && r >= 0 && r < kOmtRows) {
    s.row = r;
    s.col = c;
  }
  s.settle();
}

void st_at_col(OmtScreen& s, unsigned char b) {
  s.pending_col = b;
  s.state = st_at_row;
}

void st_insert(OmtScreen& s, unsigned char b) {
  s.state = omt_put_char;
  s.insert_char(b);
}

// Counted moves of ESC $ 4-7: param_count holds the direction digit.
void st_move_count(OmtScreen& s, unsigned char b) {
  s.state = omt_put_char;
  // Counts carry the same offset of 32: '%' moves five steps, while a blank or a control byte
  // moves none.
  const int n = b >= 32 ? b - 32 : 0;
  switch (s.param_count) {
    case '4': s.move_up(n); break;
    case '5': s.move_down(n); break;
    case '6': s.move_left(n); break;
    default: s.move_right(n); break;
  }
}

void st_screen_command(OmtScreen& s, unsigned char b) {
  s.state = omt_put_char;
  switch (b) {
    case '1': s.out().reconfigure(); break;
    case '2': s.save_screen_command(); break;
    case '3': s.restore_screen_command(); break;
    case '4': case '5': case '6': case '7':
      // param_count is borrowed to remember the direction until the count byte arrives; no discard
      // can be pending at this point, so the two uses do not collide.
      s.param_count = b;
      s.state = st_move_count;
      break;
    default: break;
  }
}

void st_printer_pass(OmtScreen& s, unsigned char b);

// Reached after ESC ; inside printer data. '1' ends the pass-through; with another byte the
// sequence was data after all, so the two bytes held back are sent on ahead of it to keep the
// printer stream whole.
void st_printer_esc_semi(OmtScreen& s, unsigned char b) {
  if (b == '1') {
    s.state = omt_put_char;
    s.out().printer(2);
    return;
  }
  s.state = st_printer_pass;
  s.out().printer_byte(kEsc);
  s.out().printer_byte(';');
  s.out().printer_byte(b);
}

// The ESC is held back until the next byte shows whether the end sequence ESC ; 1 may be starting;
// otherwise both bytes go to the printer in their original order.
void st_printer_esc(OmtScreen& s, unsigned char b) {
  if (b == ';') {
    s.state = st_printer_esc_semi;
    return;
  }
  s.state = st_printer_pass;
  s.out().printer_byte(kEsc);
  s.out().printer_byte(b);
}

// While this state lasts, bytes go to the printer and leave the screen model untouched, control
// bytes included.
void st_printer_pass(OmtScreen& s, unsigned char b) {
  if (b == kEsc) {
    s.state = st_printer_esc;
    return;
  }
  s.out().printer_byte(b);
}

void st_printer_control(OmtScreen& s, unsigned char b) {
  s.state = omt_put_char;
  if (b == '2') {
    s.out().printer(0);
  } else if (b == '5' || b == '6') {
    s.out().printer(1);
    s.state = st_printer_pass;
  }
}

void st_status_text(OmtScreen& s, unsigned char b);

// Drops the byte after an ESC, so a two-byte escape within the status text leaves nothing in it.
void st_status_esc(OmtScreen& s, unsigned char) { s.state = st_status_text; }

void st_status_text(OmtScreen& s, unsigned char b) {
  if (b == kEsc) {
    s.state = st_status_esc;
    return;
  }
  // GS ends the text. The sink is told at this point and not per character, so a half-written
  // status line is not announced from here.
  if (b == kGs) {
    s.state = omt_put_char;
    if (s.status_shown) s.out().status_changed();
    return;
  }
  s.status[static_cast<std::size_t>(s.status_pos)] = static_cast<char>(b < 32 ? ' ' : s.out_map[b & 0x7F]);
  // The position stops at the last column: surplus characters overwrite that one cell instead of
  // running past the line.
  if (s.status_pos < kOmtCols - 1) ++s.status_pos;
}

// Collects the bytes after ESC [ until 'h' or 'l' closes the sequence. "?62" with 'l' selects
// shape 0; "?62;0" or "?62;1" with 'h' selects shape 1, and "?62;2" or "?62;3" shape 2. Other
// sequences are consumed without effect.
void st_cursor_shape(OmtScreen& s, unsigned char b) {
  if (b == 'h' || b == 'l') {
    s.state = omt_put_char;
    s.collect_len = std::min(s.collect_len, kOmtCollect);
    const std::string_view got(reinterpret_cast<const char*>(s.collect.data()), s.collect_len);
    if (b == 'l' && got == "?62") {
      s.out().cursor_shape(0);
    } else if (b == 'h' && got.size() == 5 && got.substr(0, 4) == "?62;") {
      if (got[4] == '0' || got[4] == '1') s.out().cursor_shape(1);
      if (got[4] == '2' || got[4] == '3') s.out().cursor_shape(2);
    }
    return;
  }
  // Bytes beyond the buffer are dropped, but the state stays, so an overlong sequence is still
  // swallowed up to its final letter.
  if (s.collect_len < kOmtCollect) s.collect[s.collect_len++] = b;
}

// Swallows everything up to the closing brace; an ESC in between does not end it.
void st_brace(OmtScreen& s, unsigned char b) {
  if (b == '}') s.state = omt_put_char;
}

// ---- escape commands ----

enum class EscCmd : std::uint8_t {
  kAttribute, kUp, kDown, kRight, kLeft, kHome, kEraseEol, kEraseUnprotected, kClear,
  kInsertLine, kDeleteLine, kInsertChar, kDeleteChar, kRow, kCol, kAt, kReplyCursor,
  kReplyKeys, kTransmit, kSkipOne, kLock, kUnlock, kTabSet, kTabClear, kTabClearAll,
  kPrinter, kUpdate, kCursorShape, kScreenCommand, kStatusOn, kStatusOff, kStatusText,
  kSkipFour, kAttrHash, kAttrBlank, kClearToEnd, kIgnore, kBrace, kKeyDefinition,
};

struct EscEntry {
  unsigned char byte;
  EscCmd cmd;
};

// Sorted by byte. A byte missing from the table is an unknown escape: the
// text "Escape-xx " goes to the standard output stream and the byte is
// otherwise dropped.
constexpr std::array<EscEntry, 39> kEscTable{{
    {'!', EscCmd::kAttribute},    {'$', EscCmd::kScreenCommand}, {'%', EscCmd::kReplyKeys},
    {'(', EscCmd::kLock},         {')', EscCmd::kUnlock},        {'1', EscCmd::kTabSet},
    {'2', EscCmd::kTabClear},     {'3', EscCmd::kTabClearAll},   {';', EscCmd::kPrinter},
    {'<', EscCmd::kSkipOne},      {'=', EscCmd::kTransmit},      {'?', EscCmd::kUpdate},
    {'@', EscCmd::kAt},           {'A', EscCmd::kUp},            {'B', EscCmd::kDown},
    {'C', EscCmd::kRight},        {'D', EscCmd::kLeft},          {'F', EscCmd::kKeyDefinition},
    {'H', EscCmd::kHome},         {'I', EscCmd::kEraseEol},      {'J', EscCmd::kEraseUnprotected},
    {'K', EscCmd::kClear},        {'L', EscCmd::kInsertLine},    {'M', EscCmd::kDeleteLine},
    {'N', EscCmd::kInsertChar},   {'O', EscCmd::kDeleteChar},    {'X', EscCmd::kRow},
    {'Y', EscCmd::kCol},          {'Z', EscCmd::kReplyCursor},   {'[', EscCmd::kCursorShape},
    {'b', EscCmd::kStatusOn},     {'c', EscCmd::kStatusOff},     {'d', EscCmd::kStatusText},
    {'e', EscCmd::kSkipFour},     {'f', EscCmd::kAttrHash},      {'g', EscCmd::kAttrBlank},
    {'h', EscCmd::kClearToEnd},   {'l', EscCmd::kIgnore},        {'{', EscCmd::kBrace},
}};
static_assert(std::ranges::is_sorted(kEscTable, {}, &EscEntry::byte), "looked up by binary search");

// Returns nullptr for a byte with no entry: lower_bound then yields the end or the next larger
// byte, which is why the byte is compared again.
const EscEntry* find_escape(unsigned char b) {
  const auto* it = std::ranges::lower_bound(kEscTable, b, {}, &EscEntry::byte);
  return it != kEscTable.end() && it->byte == b ? it : nullptr;
}

// n must be at least 1, because st_discard consumes one byte before it looks at the count.
void discard(OmtScreen& s, int n) {
  s.param_count = n;
  s.state = st_discard;
}

}  // namespace

// ---- the states the other parts name ----

void omt_state_output(OmtScreen& s, unsigned char b) { s.out().direct_byte(b); }

// The normal state. Only bytes below 32 are controls, so 127 is stored like a printable character.
void omt_put_char(OmtScreen& s, unsigned char b) {
  if (b == kEsc) {
    s.state = omt_esc_dispatch;
    return;
  }
  if (b < 32) {
    s.control(b);
    return;
  }
  s.put_char(b);
}

// Runs the command named by the byte after ESC. A repeated ESC keeps this state and sets esc_esc,
// which matters only to the update command; the other commands clear it when they finish.
void omt_esc_dispatch(OmtScreen& s, unsigned char b) {
  if (b == kEsc) {
    s.esc_esc = true;
    return;
  }
  // Set before the switch so that commands with arguments can replace it with their own state;
  // commands without arguments simply fall back to normal text.
  s.state = omt_put_char;
  const EscEntry* e = find_escape(b);
  if (e == nullptr) {
    s.out().unknown_escape(b);
    s.esc_esc = false;
    return;
  }
  switch (e->cmd) {
    case EscCmd::kAttribute: s.state = st_attr; break;
    case EscCmd::kUp: s.move_up(1); break;
    case EscCmd::kDown: s.move_down(1); break;
    case EscCmd::kRight: s.move_right(1); break;
    case EscCmd::kLeft: s.move_left(1); break;
    case EscCmd::kHome:
      s.row = s.col = 0;
      s.settle();
      break;
    case EscCmd::kEraseEol: s.erase_eol(); break;
    case EscCmd::kEraseUnprotected: s.erase_unprotected(); break;
    case EscCmd::kClear: s.clear_screen(); break;
    case EscCmd::kInsertLine: s.insert_line(); break;
    case EscCmd::kDeleteLine: s.delete_line(); break;
    case EscCmd::kInsertChar: s.state = st_insert; break;
    case EscCmd::kDeleteChar: s.delete_char(); break;
    case EscCmd::kRow: s.state = st_row; break;
    case EscCmd::kCol: s.state = st_col; break;
    case EscCmd::kAt: s.state = st_at_col; break;
    case EscCmd::kReplyCursor: {
      // The reply uses the offset of 32 that the addressing commands expect, row first: row 0,
      // column 10 is sent as a blank and '*'. ESC @ takes the column first, so the reply cannot be
      // echoed into it unchanged.
      const unsigned char reply[2] = {static_cast<unsigned char>(s.row + 32),
                                      static_cast<unsigned char>(s.col + 32)};
      s.queue(reply);
      break;
    }
    case EscCmd::kReplyKeys: {
      const unsigned char reply[1] = {0x82};
      s.queue(reply);
      break;
    }
    case EscCmd::kTransmit: s.transmit_row(); break;
    case EscCmd::kSkipOne: discard(s, 1); break;
    case EscCmd::kLock:
    case EscCmd::kUnlock:
      s.keyboard_lock = e->cmd == EscCmd::kLock;
      s.out().status_changed();
      break;
    case EscCmd::kTabSet: s.tabs[static_cast<std::size_t>(s.col)] = 1; break;
    case EscCmd::kTabClear: s.tabs[static_cast<std::size_t>(s.col)] = 0; break;
    case EscCmd::kTabClearAll: s.tabs.fill(0); break;
    case EscCmd::kPrinter: s.state = st_printer_control; break;
    case EscCmd::kUpdate:
      // Must be set before the call, so that the update sees the request for a full pass.
      s.full_update = true;
      s.out().update();
      // After ESC ESC ? the second escape is still open, so the next byte is read as a command:
      // ESC ESC ? A updates the screen and then moves the cursor up.
      if (s.esc_esc) {
        s.esc_esc = false;
        s.state = omt_esc_dispatch;
        return;
      }
      break;
    case EscCmd::kCursorShape:
      s.collect_len = 0;
      s.state = st_cursor_shape;
      break;
    case EscCmd::kScreenCommand: s.state = st_screen_command; break;
    case EscCmd::kStatusOn:
      if (s.status_allowed) {
        s.status_shown = true;
        s.out().status_changed();
      }
      break;
    case EscCmd::kStatusOff:
      s.status_shown = false;
      s.out().status_changed();
      break;
    case EscCmd::kStatusText:
      // The old text is blanked first, so a shorter new text leaves no remains behind it.
      std::fill(s.status.begin(), s.status.end(), ' ');
      s.status_pos = 0;
      s.state = st_status_text;
      break;
    case EscCmd::kSkipFour: discard(s, 4); break;
    case EscCmd::kAttrHash: s.attr_char = '#'; break;
    case EscCmd::kAttrBlank: s.attr_char = ' '; break;
    case EscCmd::kClearToEnd: s.clear_to_end(); break;
    case EscCmd::kIgnore: break;
    case EscCmd::kBrace: s.state = st_brace; break;
    case EscCmd::kKeyDefinition: discard(s, 3); break;
  }
  s.esc_esc = false;
}

// ---- the model ----

OmtScreen::OmtScreen() : state(omt_put_char) {
  // Identity mapping, so that status text passes unchanged until a different map is loaded.
  for (std::size_t i = 0; i < out_map.size(); ++i) out_map[i] = static_cast<std::uint8_t>(i);
  reset();
}

void OmtScreen::feed(std::span<const unsigned char> bytes) {
  // The eighth bit is stripped here, which keeps direct input within 7 bits for the states and for
  // the check in consistent(). state is read again for each byte because the previous one may have
  // replaced it.
  for (const unsigned char b : bytes) state(*this, b & 0x7F);
}

void OmtScreen::feed(std::string_view bytes) {
  feed(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Clears the planes, tab stops, status text and cursor. It does not touch state, graphics,
// attr_char, keyboard_lock or out_map, so a sequence in progress stays in progress.
void OmtScreen::reset() {
  chars.fill(0);
  attrs.fill(kNoAttr);
  shown_chars.fill(0);
  shown_attrs.fill(0);
  tabs.fill(0);
  status.fill(' ');
  row = col = 0;
  restore_marker();
  clear_screen();
}

// True when no escape sequence is waiting for more bytes; direct output counts as idle because it
// has no end of its own.
bool OmtScreen::idle() const { return state == omt_put_char || state == omt_state_output; }

// The last cell never holds text. Whatever overwrites the bottom row as a whole has to call this
// afterwards.
void OmtScreen::restore_marker() {
  attrs[kOmtLastCell] = kEndMarker;
  chars[kOmtLastCell] = 0;
}

// The field in force just before pos: the cell at pos is not consulted, and the cell and graphics
// flags of the source are left out. With no attribute before pos the result is 0.
std::uint8_t OmtScreen::inherited(int pos) const {
  for (int i = std::min(pos, kOmtLastCell) - 1; i >= 0; --i)
    if (attrs[static_cast<std::size_t>(i)] != kNoAttr) return attrs[static_cast<std::size_t>(i)] & kAttrField;
  return 0;
}

// Gives the first cell of a row an attribute of its own, taken from above, which stops the
// backward scans at the row start. A character already there is kept.
void OmtScreen::settle_row_start(int r) {
  const auto start = static_cast<std::size_t>(r * kOmtCols);
  if (attrs[start] != kNoAttr) return;
  attrs[start] = inherited(static_cast<int>(start));
  if (chars[start] == 0) chars[start] = ' ';
}

// Called after cursor moves. With text in columns 0 to 2 and the cursor moved to column 6, columns
// 3 to 5 become blanks. Their attributes stay kNoAttr until put_char fills them in.
void OmtScreen::settle() {
  settle_row_start(row);
  const int pos = row * kOmtCols + col;
  if (col == 0 || pos >= kOmtLastCell) return;
  const int left = pos - 1;
  if (attrs[static_cast<std::size_t>(left)] != kNoAttr) return;
  // Blanks from the last written cell of the row up to the cursor, so that
  // the text before the cursor reads as written.
  int last = left;
  while (last > row_start(pos) && chars[static_cast<std::size_t>(last)] == 0) --last;
  for (int i = last + 1; i <= left; ++i) chars[static_cast<std::size_t>(i)] = ' ';
}

// The display is updated only when a line fills up; characters within the line have already gone
// out through draw_cell.
void OmtScreen::advance() {
  if (++col < kOmtCols) return;
  col = 0;
  if (row < kOmtRows - 1) ++row;
  settle();
  out().update();
}

void OmtScreen::put_char(unsigned char b) {
  if (graphics && active) {
    // Folds several code ranges onto the line table. 'q' is 113, 113 & 31 is 17, minus 11 gives
    // index 6; '&' is 38 and gives 6 directly, which is the form transmit_row sends.
    int i = b & 31;
    if (i > 10) i -= 11;
    // Codes whose index falls beyond the table keep their own character.
    if (i >= 0 && i < kOmtLineTable) b = static_cast<unsigned char>(line_table[static_cast<std::size_t>(i)]);
  }
  // The last cell belongs to the end marker, so writing there scrolls first. The cell is now the
  // last column of the row above; the character goes there and advance() then takes the cursor to
  // the start of the bottom row.
  if (row * kOmtCols + col >= kOmtLastCell) {
    scroll_up();
    row = kOmtRows - 2;
    col = kOmtCols - 1;
  }
  const int pos = row * kOmtCols + col;
  const auto p = static_cast<std::size_t>(pos);
  const std::uint8_t a = inherited(pos);
  // Must be noted before the cell is overwritten: replacing an attribute cell ends its field, and
  // the cells behind it then have to take over the preceding field through propagate.
  const bool was_attr_cell = is_attr_cell(attrs[p]);
  // Gives the skipped cells to the left the inherited field, so the text just written is joined to
  // the row without gaps in the attributes. It stops at the first cell that already has one.
  for (int i = pos; i >= row_start(pos) && attrs[static_cast<std::size_t>(i)] == kNoAttr; --i)
    attrs[static_cast<std::size_t>(i)] = a;
  attrs[p] = static_cast<std::uint8_t>(a | (graphics ? kAttrGraphics : 0));
  chars[p] = b;
  out().draw_cell(pos);
  if (was_attr_cell) propagate(pos);
  advance();
}

// An attribute takes up a screen cell, shown as attr_char, and applies to the cells after it up to
// the next attribute cell. At the last cell it scrolls just as put_char does.
void OmtScreen::write_attribute(unsigned char a) {
  if (row * kOmtCols + col >= kOmtLastCell) {
    scroll_up();
    row = kOmtRows - 2;
    col = kOmtCols - 1;
  }
  const int pos = row * kOmtCols + col;
  const auto p = static_cast<std::size_t>(pos);
  attrs[p] = static_cast<std::uint8_t>((a & kAttrField) | kAttrCell);
  chars[p] = attr_char;
  propagate(pos);
  out().draw_cell(pos);
  advance();
}

// Carries the field at pos forward to the next attribute cell, across row ends. Each cell keeps
// its own graphics flag, since that tells how its character is drawn and not which field it is in.
void OmtScreen::propagate(int pos) {
  const std::uint8_t field = attrs[static_cast<std::size_t>(pos)] & kAttrField;
  for (int i = pos + 1; i < kOmtLastCell; ++i) {
    const auto p = static_cast<std::size_t>(i);
    if (is_attr_cell(attrs[p])) break;
    if (i % kOmtCols == 0 && (turbo & kTurboSkipCells) == 0) {
      // A row with no attribute at all inherits from above as it is.
      const int end = std::min(i + kOmtCols, static_cast<int>(kOmtLastCell));
      bool empty = true;
      for (int j = i; j < end && empty; ++j) empty = attrs[static_cast<std::size_t>(j)] == kNoAttr;
      if (empty) {
        // The loop's own increment then lands on the first cell of the next row.
        i = end - 1;
        continue;
      }
    }
    if (attrs[p] == kNoAttr) {
      // In this mode the cell stays without an attribute and goes on inheriting through
      // inherited().
      if ((turbo & kTurboSkipCells) != 0) continue;
      attrs[p] = field;
      continue;
    }
    attrs[p] = static_cast<std::uint8_t>(field | (attrs[p] & kAttrGraphics));
  }
  if ((turbo & kTurboNoFullUpdate) == 0) full_update = true;
}

void OmtScreen::control(unsigned char b) {
  switch (b) {
    case 7: out().bell(); break;
    case 8:
      if (col > 0) {
        // Backspace wraps to the end of the previous row but stays put in the top left corner.
        --col;
      } else if (row > 0) {
        --row;
        col = kOmtCols - 1;
      }
      settle();
      break;
    case 9: tab(); break;
    case 10:
      // Line feed keeps the column and scrolls at the bottom, unlike move_down, which wraps to the
      // top row.
      if (row == kOmtRows - 1)
        scroll_up();
      else
        ++row;
      settle();
      break;
    case 11: case 12: case 13:
      col = 0;
      settle();
      break;
    case 14: graphics = true; break;
    case 15: graphics = false; break;
    case 16: discard(*this, 1); break;
    // This control code is shown as a bracket, through put_char and so with its attributes and
    // wrapping.
    case 26: put_char('['); break;
    default: break;
  }
}

// Moves to the cell after the next tab stop or unprotected attribute cell, so a stop set in column
// 9 leads to column 10. The search includes the cursor's own cell and runs on through later rows;
// if it finds nothing, the cursor goes to the last cell.
void OmtScreen::tab() {
  for (int i = row * kOmtCols + col; i < kOmtLastCell; ++i) {
    const std::uint8_t a = attrs[static_cast<std::size_t>(i)];
    if (tabs[static_cast<std::size_t>(i % kOmtCols)] != 0 || (is_attr_cell(a) && (a & kAttrProtected) == 0)) {
      // Dividing i + 1 handles a match in the last column: the cursor goes to column 0 of the next
      // row.
      row = (i + 1) / kOmtCols;
      col = (i + 1) % kOmtCols;
      settle();
      return;
    }
  }
  row = kOmtRows - 1;
  col = kOmtCols - 1;
  settle();
}

// The model planes become never written, while the shown planes become blanks with attribute 0,
// the look of an empty line on the terminal. The caller restores the end marker when r is the
// bottom row.
void OmtScreen::blank_row(int r) {
  const auto start = static_cast<std::size_t>(r * kOmtCols);
  std::fill_n(chars.begin() + static_cast<std::ptrdiff_t>(start), kOmtCols, 0);
  std::fill_n(attrs.begin() + static_cast<std::ptrdiff_t>(start), kOmtCols, kNoAttr);
  std::fill_n(shown_chars.begin() + static_cast<std::ptrdiff_t>(start), kOmtCols, ' ');
  std::fill_n(shown_attrs.begin() + static_cast<std::ptrdiff_t>(start), kOmtCols, 0);
}

// Rows from_row+1..to_row move up one; to_row becomes empty.
void OmtScreen::shift_rows_up(int from_row, int to_row) {
  // The end marker belongs to the last cell, not to the row: moved up with
  // it, its byte would read as an attribute cell at the end of the row above,
  // blanking everything after it.
  attrs[kOmtLastCell] = kNoAttr;
  // The shown planes move along with the model because the sink moves the same lines on the
  // display; otherwise the next comparison would be against the wrong rows. With from_row equal to
  // to_row nothing is copied and the row is just blanked.
  for (auto* plane : {&chars, &attrs, &shown_chars, &shown_attrs}) {
    auto* base = plane->data();
    std::memmove(base + from_row * kOmtCols, base + (from_row + 1) * kOmtCols,
                 static_cast<std::size_t>((to_row - from_row) * kOmtCols));
  }
  blank_row(to_row);
  restore_marker();
}

// Rows from_row..to_row-1 move down one; from_row becomes empty.
void OmtScreen::shift_rows_down(int from_row, int to_row) {
  for (auto* plane : {&chars, &attrs, &shown_chars, &shown_attrs}) {
    auto* base = plane->data();
    std::memmove(base + (from_row + 1) * kOmtCols, base + from_row * kOmtCols,
                 static_cast<std::size_t>((to_row - from_row) * kOmtCols));
  }
  blank_row(from_row);
  restore_marker();
}

void OmtScreen::scroll_up() {
  out().scroll_up();
  shift_rows_up(0, kOmtRows - 1);
}

void OmtScreen::clear_screen() {
  out().clear();
  row = col = 0;
  chars.fill(0);
  attrs.fill(kNoAttr);
  shown_chars.fill(' ');
  shown_attrs.fill(0);
  // Gives the first cell a plain attribute, so that later cells have a start for the chain they
  // inherit from.
  attrs[0] = 0;
  chars[0] = ' ';
  restore_marker();
  // Clearing also removes the tab stops and hides the status line, so a program has to set them
  // again afterwards.
  tabs.fill(0);
  status.fill(' ');
  status_shown = false;
}

// Makes the rest of the row never written, attribute cells included, whether protected or not.
void OmtScreen::erase_eol() {
  for (int c = col; c < kOmtCols; ++c) {
    const auto p = static_cast<std::size_t>(row * kOmtCols + c);
    chars[p] = 0;
    attrs[p] = kNoAttr;
  }
  // On the bottom row the loop has just erased the end marker.
  restore_marker();
  out().erase_eol(row, col);
}

void OmtScreen::erase_unprotected() {
  for (int i = row * kOmtCols + col; i < kOmtLastCell; ++i) {
    const auto p = static_cast<std::size_t>(i);
    const std::uint8_t a = attrs[p];
    // Protected cells and attribute cells survive, so the layout of a form stays while its input
    // is blanked.
    if (a != kNoAttr && (a & (kAttrProtected | kAttrCell)) != 0) continue;
    chars[p] = ' ';
    // Without this the blank would keep the graphics flag of the line character it replaces.
    if (a != kNoAttr) attrs[p] = a & static_cast<std::uint8_t>(~kAttrGraphics);
  }
  full_update = true;
  out().update();
}

// Works in two passes: the first stores blanks in the current field and draws them at once, the
// second marks the same cells never written. The display therefore shows the field while the model
// holds no text there.
void OmtScreen::clear_to_end() {
  const int pos = row * kOmtCols + col;
  std::uint8_t a = attrs[static_cast<std::size_t>(col == 0 ? pos : pos - 1)];
  // The blanks take the field attribute, never the attribute cell itself:
  // otherwise every blank would be drawn as an attribute-cell character.
  if (a != kNoAttr) a &= static_cast<std::uint8_t>(~kAttrCell);
  for (int i = pos; i < kOmtLastCell; ++i) {
    chars[static_cast<std::size_t>(i)] = ' ';
    attrs[static_cast<std::size_t>(i)] = a;
    out().draw_cell(i);
  }
  for (int i = pos; i < kOmtLastCell; ++i) {
    chars[static_cast<std::size_t>(i)] = 0;
    attrs[static_cast<std::size_t>(i)] = kNoAttr;
  }
}

// Whole rows from the cursor row up to the first protected attribute cell.
int OmtScreen::region_rows() const {
  int i = row * kOmtCols;
  for (; i < kOmtLastCell; ++i) {
    const std::uint8_t a = attrs[static_cast<std::size_t>(i)];
    if (a != kNoAttr && (a & (kAttrProtected | kAttrCell)) == (kAttrProtected | kAttrCell)) break;
  }
  // Without this the bottom row would be one cell short and the division would drop it.
  if (i == kOmtLastCell) i = kOmtCells;  // the region reaches the end of the screen
  return (i - row * kOmtCols) / kOmtCols;
}

void OmtScreen::insert_line() {
  const int rows = region_rows();
  if (rows == 0) return;
  const int last = row + rows - 1;
  // Removing the region's last line first keeps the lines below it in place: they move up one and
  // the insertion pushes them back. At the bottom this is needed only when a status line lies
  // below.
  if (last < kOmtRows - 1 || status_below) out().delete_line(last);
  out().insert_line(row);
  shift_rows_down(row, last);
  full_update = true;
  out().update();
}

void OmtScreen::delete_line() {
  const int rows = region_rows();
  if (rows == 0) return;
  const int last = row + rows - 1;
  // The reverse order of insert_line: the deletion pulls the lines below the region up by one, and
  // the insertion at last pushes them back down.
  out().delete_line(row);
  out().insert_line(last);
  shift_rows_up(row, last);
  full_update = true;
  out().update();
}

// Shifts text right from the cursor, across row ends if need be. With "ABC" before a cell without
// an attribute, inserting X gives "XABC"; before an attribute cell it gives "XAB" and the C is
// lost.
void OmtScreen::insert_char(unsigned char c) {
  const int pos = row * kOmtCols + col;
  if (pos >= kOmtLastCell || is_attr_cell(attrs[static_cast<std::size_t>(pos)])) return;
  const std::uint8_t a = attrs[static_cast<std::size_t>(pos)] == kNoAttr ? inherited(pos)
                                                                        : attrs[static_cast<std::size_t>(pos)];
  int end = kOmtLastCell - 1;
  for (int i = pos + 1; i < kOmtLastCell; ++i) {
    const std::uint8_t ai = attrs[static_cast<std::size_t>(i)];
    if (is_attr_cell(ai)) {
      end = i - 1;
      break;
    }
    if (ai == kNoAttr) {
      end = i;
      break;
    }
  }
  // Runs from the right end so that each character is copied before it is overwritten. All shifted
  // cells take the attribute of the cursor cell.
  for (int i = end; i > pos; --i) {
    chars[static_cast<std::size_t>(i)] = chars[static_cast<std::size_t>(i - 1)];
    attrs[static_cast<std::size_t>(i)] = a;
  }
  chars[static_cast<std::size_t>(pos)] = c;
  attrs[static_cast<std::size_t>(pos)] = a;
  full_update = true;
  out().update();
}

// Shifts text left from the cursor up to the next attribute cell or never-written cell. "ABC"
// before an attribute cell becomes "BC" and a blank; before a never-written cell the text just
// ends one cell earlier.
void OmtScreen::delete_char() {
  const int pos = row * kOmtCols + col;
  if (pos >= kOmtLastCell) return;
  int end = kOmtLastCell - 1;  // the last cell that takes a neighbour's contents
  bool blank_end = true;
  for (int i = pos + 1; i < kOmtLastCell; ++i) {
    if (is_attr_cell(attrs[static_cast<std::size_t>(i)])) {
      end = i - 1;
      break;
    }
    if (chars[static_cast<std::size_t>(i)] == 0) {
      end = i;  // the never-written cell that ends the text moves too
      blank_end = false;
      break;
    }
  }
  if (blank_end) {
    for (int i = pos; i < end; ++i) {
      chars[static_cast<std::size_t>(i)] = chars[static_cast<std::size_t>(i + 1)];
      attrs[static_cast<std::size_t>(i)] = attrs[static_cast<std::size_t>(i + 1)];
    }
    chars[static_cast<std::size_t>(end)] = ' ';
  } else {
    for (int i = pos; i < end; ++i) {
      chars[static_cast<std::size_t>(i)] = chars[static_cast<std::size_t>(i + 1)];
      attrs[static_cast<std::size_t>(i)] = attrs[static_cast<std::size_t>(i + 1)];
    }
  }
  // The cell moved into column 0 may have had no attribute, and a row start under the cursor must
  // have one.
  if (pos == row_start(pos)) settle_row_start(row);
  full_update = true;
  out().update();
}

// Sends the cursor row from the cursor on, stopping at the first cell without an attribute, as
// bytes that would rebuild it: attribute cells as ESC ! and the field, line characters between SO
// and SI. CR and LF close the reply.
void OmtScreen::transmit_row() {
  // A cell adds at most three bytes, as an attribute cell does; the closing SI, CR and LF fit in
  // the four spare bytes.
  std::array<unsigned char, kOmtCols * 3 + 4> reply{};
  std::size_t n = 0;
  bool lines = false;
  for (int c = col; c < kOmtCols; ++c) {
    const int pos = row * kOmtCols + c;
    if (pos >= kOmtLastCell) break;
    const std::uint8_t a = attrs[static_cast<std::size_t>(pos)];
    if (a == kNoAttr) break;
    const std::uint8_t ch = chars[static_cast<std::size_t>(pos)];
    if (is_attr_cell(a)) {
      reply[n++] = kEsc;
      reply[n++] = '!';
      reply[n++] = a & kAttrField;
      continue;
    }
    if ((a & kAttrGraphics) != 0) {
      if (!lines) reply[n++] = kSo;
      lines = true;
      int index = -1;
      // Turns the drawn character back into its table index, the highest one if it occurs twice. A
      // character not in the table is sent as it is.
      for (int i = kOmtLineTable - 1; i >= 0 && index < 0; --i)
        if (static_cast<unsigned char>(line_table[static_cast<std::size_t>(i)]) == ch) index = i;
      reply[n++] = static_cast<unsigned char>(index >= 0 ? 0x20 + index : ch);
      continue;
    }
    if (lines) reply[n++] = kSi;
    lines = false;
    reply[n++] = ch == 0 ? ' ' : ch;
  }
  if (lines) reply[n++] = kSi;
  reply[n++] = '\r';
  reply[n++] = '\n';
  queue(std::span<const unsigned char>(reply.data(), n));
}

void OmtScreen::queue(std::span<const unsigned char> bytes) { out().reply(bytes); }

void OmtScreen::move_up(int n) {
  for (int i = 0; i < n; ++i) {
    // Wraps from the top row to the bottom one without scrolling. settle() runs at each step, so
    // the starts of the rows passed over get their attributes too.
    row = row == 0 ? kOmtRows - 1 : row - 1;
    settle();
  }
}

void OmtScreen::move_down(int n) {
  for (int i = 0; i < n; ++i) {
    row = row == kOmtRows - 1 ? 0 : row + 1;
    settle();
  }
}

void OmtScreen::move_right(int n) {
  for (int i = 0; i < n; ++i) {
    // Wraps from the last cell of the screen to the first, whereas move_left stops in the top left
    // corner.
    if (++col == kOmtCols) {
      col = 0;
      row = row == kOmtRows - 1 ? 0 : row + 1;
    }
    settle();
  }
}

void OmtScreen::move_left(int n) {
  for (int i = 0; i < n; ++i) {
    if (col > 0) {
      --col;
    } else if (row > 0) {
      --row;
      col = kOmtCols - 1;
    }
    settle();
  }
}

// There is one save slot, allocated on first use and kept; a later save replaces the earlier one.
// Tab stops, status text and modes are not part of it.
void OmtScreen::save_screen_command() {
  if (!save_buffers) save_buffers.reset(new (std::nothrow) OmtSavedScreen);
  if (!save_buffers) return;  // no memory: the screen is not saved
  // Done before the copy, so that the saved rows each start with an attribute.
  for (int r = 0; r < kOmtRows; ++r) settle_row_start(r);
  out().update();
  save_buffers->chars = chars;
  save_buffers->attrs = attrs;
  save_buffers->row = row;
  save_buffers->col = col;
}

// The saved copy stays, so it can be restored repeatedly. The shown planes are left alone because
// they describe the display, which changes only with the update below.
void OmtScreen::restore_screen_command() {
  if (!save_buffers) return;
  chars = save_buffers->chars;
  attrs = save_buffers->attrs;
  row = save_buffers->row;
  col = save_buffers->col;
  restore_marker();
  full_update = true;
  out().update();
}

// ---- dumps and checks for tests ----

std::string OmtScreen::dump_text() const {
  std::string out;
  for (int r = 0; r < kOmtRows; ++r) {
    for (int c = 0; c < kOmtCols; ++c) {
      const std::uint8_t ch = chars[static_cast<std::size_t>(r * kOmtCols + c)];
      out += ch == 0 ? '.' : static_cast<char>(ch);
    }
    out += '\n';
  }
  return out;
}

std::string OmtScreen::dump_attrs() const {
  std::string out;
  char hex[3];
  for (int r = 0; r < kOmtRows; ++r) {
    for (int c = 0; c < kOmtCols; ++c) {
      const std::uint8_t a = attrs[static_cast<std::size_t>(r * kOmtCols + c)];
      if (a == kNoAttr) {
        out += "..";
        continue;
      }
      std::snprintf(hex, sizeof hex, "%02x", a);
      out += hex;
    }
    out += '\n';
  }
  return out;
}

// Text output asks for every row at the end of a run: the row is built in
// place, not appended a character at a time.
std::string OmtScreen::row_text(int r) const {
  const auto first = static_cast<std::size_t>(r * kOmtCols);
  std::string out(kOmtCols, ' ');
  std::size_t len = 0;
  for (std::size_t c = 0; c < kOmtCols; ++c) {
    const std::uint8_t ch = chars[first + c];
    if (ch == 0 || ch == ' ' || first + c == kOmtLastCell) continue;
    out[c] = static_cast<char>(ch);
    len = c + 1;
  }
  out.resize(len);
  return out;
}

// A row of blanks counts as empty even when it was written; the result is -1 for a screen without
// visible text.
int OmtScreen::last_drawn_row() const {
  for (int r = kOmtRows - 1; r >= 0; --r)
    if (!row_text(r).empty()) return r;
  return -1;
}

// Checks what the other methods rely on: the end marker in place, cursor and status position in
// range, and no high bit in a character or in an attribute other than kNoAttr.
bool OmtScreen::consistent() const {
  if (attrs[kOmtLastCell] != kEndMarker) return false;
  if (row < 0 || row >= kOmtRows || col < 0 || col >= kOmtCols) return false;
  if (status_pos < 0 || status_pos >= kOmtCols || collect_len > kOmtCollect) return false;
  for (int i = 0; i < kOmtLastCell; ++i) {
    const std::uint8_t a = attrs[static_cast<std::size_t>(i)];
    if (a != kNoAttr && (a & 0x80) != 0) return false;
    if (chars[static_cast<std::size_t>(i)] > 0x7F) return false;
  }
  return true;
}

// Compares what the program has set up, not what was drawn: the shown planes and full_update are
// left out, so two screens can match while their displays differ.
bool OmtScreen::same_model(const OmtScreen& other) const {
  return chars == other.chars && attrs == other.attrs && row == other.row && col == other.col &&
         tabs == other.tabs && status == other.status && status_shown == other.status_shown &&
         keyboard_lock == other.keyboard_lock && graphics == other.graphics &&
         attr_char == other.attr_char && state == other.state;
}

}  // namespace interp::term
