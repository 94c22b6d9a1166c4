/*
 * Looks up texts, writes them to the screen and reads keys for the other screens. Whole rows are
 * written through the toolkit's calls, while windows are handled with curses directly. Help
 * records are found through the toolkit's global key and record number, which are borrowed for one
 * read and then put back. A terminal that gives no more keys surfaces as a LevelJump from the key
 * readers.
 */
#include "tapeload/screens/screen_text.h"

#include <cstring>

#include "tapeload/screens/levels.h"
#include "tio/mask_records.h"
#include "tio/tio.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace tapeload {
namespace {

constexpr int kHelpSlot = 3;
constexpr int kTabStop = 8;

// The high bit is dropped before the test: 0xC1 shows as 'A', while 0x8A becomes 0x0A and shows as
// '~'.
int shown_byte(unsigned char byte) {
  const int c = byte & 0x7F;
  return c < 0x20 || c == 0x7F ? '~' : c;
}

}  // namespace

std::string message(const char* key, std::initializer_list<TextArg> args) {
  char text[tio::kMessageMax + 1];
  const char* found = t_message(text, sizeof text, key);
  return format_text(found != nullptr ? found : key, std::span<const TextArg>(args.begin(), args.size()));
}

bool help_record(const char* key, std::string& text) {
  // The caller may be walking another file: its key and record come back.
  char saved_key[sizeof c_key];
  std::memcpy(saved_key, c_key, sizeof c_key);
  const int saved_rec = c_rec;
  // strncpy fills at most kRecordKeyMax bytes, so clearing first keeps the caller's key out of the
  // rest.
  std::memset(c_key, 0, sizeof c_key);
  std::strncpy(c_key, key, tio::kRecordKeyMax);
  c_rec = 0;
  char record[tio::kHelpRecordMax + 2];
  const bool found = c_rdkey(record, kHelpSlot, 0) == 1;
  const int length = found ? c_strl : 0;
  std::memcpy(c_key, saved_key, sizeof c_key);
  c_rec = saved_rec;
  if (!found) return false;
  text.assign(record, static_cast<std::size_t>(length < 0 ? 0 : length > tio::kHelpRecordMax ? tio::kHelpRecordMax : length));
  return true;
}

void show_line(int row, const std::string& text) {
  (void)t_move(row, 0);
  (void)t_clreol();
  (void)t_puts(text.c_str());
}

void show_status(const char* key, std::initializer_list<TextArg> args) { show_line(kBottomRow, message(key, args)); }

int window_key(WINDOW* win) {
  const int key = wgetch(win);
  if (key == ERR) throw LevelJump{Level::kLost};
  if (key == KEY_BACKSPACE) return kBackspaceKey;
  if (key == KEY_ENTER) return kEnterKey;
  // Tested after KEY_ENTER, which is also above 255 and would otherwise come back as a backspace.
  if (key >= 256) return kBackspaceKey;
  return key & 0x7F;
}

int raw_window_key(WINDOW* win) {
  const int key = wgetch(win);
  if (key == ERR) throw LevelJump{Level::kLost};
  return key & 0x7F;
}

Overlay::~Overlay() {
  if (win_ != nullptr) delwin(win_);
  // Curses does not notice that the deleted window covered stdscr; marking all of it changed
  // forces the repaint.
  touchwin(stdscr);
  wnoutrefresh(stdscr);
  doupdate();
}

void put_wrapped(WINDOW* win, int row, int col, const std::string& text) {
  int rows = 0;
  int cols = 0;
  getmaxyx(win, rows, cols);
  for (const char ch : text) {
    if (row >= rows) return;
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '\n') {
      ++row;
      col = 0;
      continue;
    }
    if (byte == '\t') {
      // Stops count from the window's left edge: from column 10 the stop is 16, so six blanks are
      // written, fewer if the window ends first.
      const int stop = (col / kTabStop + 1) * kTabStop;
      while (col < stop && col < cols) mvwaddch(win, row, col++, ' ');
    } else {
      mvwaddch(win, row, col++, static_cast<chtype>(shown_byte(byte)));
    }
    if (col >= cols) {
      ++row;
      col = 0;
    }
  }
}

}  // namespace tapeload
