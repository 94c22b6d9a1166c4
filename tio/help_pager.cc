// The full-screen help pager: a help topic's records shown page by page in
// a window of its own, after which the screen is repainted as it was.
#include <cstdio>
#include <cstring>

#include "tio/mask_records.h"
#include "tio/screen_cells.h"
#include "tio/tio.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr int kHelpSlot = 3;
constexpr int kPageRowsMax = 23;
constexpr int kTabStop = 8;
constexpr const char* kHitReturn = "Hit <RETURN> ";

struct Pager {
  WINDOW* win;
  int page_rows;  // text rows of a page; the prompt goes on the row below
  int cols;
  int row = 0;
  int col = 0;

  // Shows a prompt at `prompt_row` and waits for Enter, ^X or ESC.
  void prompt_and_wait(const char* key, int prompt_row) {
    char text[tio::kMessageMax + 1];
    const char* shown = t_message(text, sizeof text, key);
    (void)wmove(win, prompt_row, 0);
    (void)wclrtoeol(win);
    for (const char* p = shown != nullptr ? shown : kHitReturn; *p != '\0' && getcurx(win) < cols - 1;
         ++p)
      (void)waddch(win, static_cast<chtype>(tio::shown(static_cast<unsigned char>(*p))));
    (void)wrefresh(win);
    for (;;) {
      const int k = tio::read_key(win);
      if (k < 0 || k == 10 || k == 24 || k == 27) return;
    }
  }

  void next_page() {
    prompt_and_wait("RETMORE", page_rows);
    (void)werase(win);
    row = 0;
    col = 0;
  }

  void advance_line() {
    ++row;
    col = 0;
  }

  void put(unsigned char byte) {
    if (row >= page_rows) next_page();
    if (byte == '\n') {
      advance_line();
      return;
    }
    if (byte == '\r') return;
    if (byte == '\t') {
      const int stop = (col / kTabStop + 1) * kTabStop;
      while (col < stop && col < cols) put_cell(' ');
      if (col >= cols) advance_line();
      return;
    }
    put_cell(byte);
    if (col >= cols) advance_line();
  }

  void put_cell(int byte) {
    (void)mvwaddch(win, row, col, static_cast<chtype>(tio::shown(byte)));
    ++col;
  }

  void put_text(const char* text) {
    for (; *text != '\0'; ++text) put(static_cast<unsigned char>(*text));
  }
};

}  // namespace

int t_help(const char* topic) noexcept {
  t_state.status = 0;
  if (topic == nullptr) topic = "";
  const tio::Pos at = tio::cursor();
  int rows = 0;
  int cols = 0;
  getmaxyx(stdscr, rows, cols);
  WINDOW* win = newwin(rows, cols, 0, 0);
  if (win == nullptr) return -1;
  (void)keypad(win, TRUE);
  Pager pager{win, rows - 1 < kPageRowsMax ? rows - 1 : kPageRowsMax, cols};

  std::memset(c_key, 0, sizeof c_key);
  std::strncpy(c_key, topic, tio::kRecordKeyMax);
  c_rec = 0;
  char record[257];
  int records = 0;
  while (c_rdkey(record, kHelpSlot, 0) == 1) {
    ++records;
    // A page break reads a message, which changes c_strl.
    const int length = c_strl;
    for (int i = 0; i < length; ++i) pager.put(static_cast<unsigned char>(record[i]));
  }
  if (records == 0) {
    char text[tio::kMessageMax + 1];
    char line[tio::kMessageMax + 64];
    if (t_message(text, sizeof text, "NOHELP") != nullptr)
      std::snprintf(line, sizeof line, "%s : [%s]", text, topic);
    else
      std::snprintf(line, sizeof line, "Help not found : [%s]", topic);
    pager.put_text(line);
  }
  const int prompt_row = pager.row + 1;
  pager.prompt_and_wait("RETCONT", prompt_row < rows ? prompt_row : rows - 1);
  (void)delwin(win);
  (void)touchwin(stdscr);
  (void)move(at.row, at.col);
  (void)refresh();
  return 0;
}
