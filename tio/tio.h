// The screen-mask toolkit: masks, help texts and messages read from keyed
// files of the data tree and shown with curses; protected regions, field
// input with help, yes/no and choice prompts.
//
// Every t_ function first clears the status word (t_state.status), which
// only t_getnum sets. Functions return 0 on success and -1 on failure
// unless said otherwise. Functions that fill a caller's buffer take its size
// and never write past it.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

// A closed protected region: every cell from start to end inclusive, in
// reading order across lines. Positions compare row first, then column.
struct tio_region {
  int start_row;
  int start_col;
  int end_row;
  int end_col;
  tio_region* next;
};

// An escape level: while enabled, its key (ESC or ^X) in a field jumps to
// `jump` with the value 1; while disabled the key is ignored. The program
// saves the jump buffer (setjmp) before it sets the flag, and clears the
// flag when its dialogue ends.
struct tio_level {
  std::int16_t enabled;
  std::jmp_buf jump;
};

// The toolkit's state, one per process.
struct tio_state {
  int status;                 // 1 after t_getnum read no input, else 0
  int language;               // as given to t_init
  std::int16_t graphics;      // set and cleared by mask codes
  std::int16_t refresh_now;   // 1 after t_init: output functions refresh
  std::int16_t region_open;   // a region was begun and not yet ended
  tio_region* pending;        // the region begun, owned here; null when none
  tio_region head;            // dummy head at (-2, -2); closed regions follow,
                              // ordered by start, owned by the list
  int last_row;               // the screen's last row and column; 23 and 79
  int last_col;               // until curses starts
  tio_level esc;              // ESC level
  tio_level ctrl_x;           // ^X level
};

extern tio_state t_state;

// Start-up and the files. t_init returns 0, 202 (masks file), 203 (help
// file), 204 (messages file), or -1 when TERM is not set or the terminal
// cannot be started. A null or empty file name takes the default.
int t_init(int language, const char* masks, const char* help, const char* messages) noexcept;
int t_openfiles(int language, const char* masks, const char* help, const char* messages) noexcept;
int t_exit() noexcept;
// Handler of the fatal signals: restores the terminal and exits with 1.
void t_sigexit(int sig) noexcept;

// Masks. t_mask returns 0, or 210 when no record of the current language
// exists. t_mask_render carries a two-byte code split at the end of `data`
// in *pending (0: none).
int t_mask(const char* name, int overlay) noexcept;
int t_mask_render(const unsigned char* data, int length, int* pending) noexcept;
int t_clear_mask() noexcept;

// Regions.
int t_region_begin(int row, int col) noexcept;
int t_region_end(int row, int col) noexcept;
tio_region* t_region_at(int row, int col) noexcept;
int t_region_insert(tio_region* region) noexcept;  // takes ownership
int t_distance(int r0, int c0, int r1, int c1) noexcept;
int t_pos_gt(int r0, int c0, int r1, int c1) noexcept;
int t_pos_ge(int r0, int c0, int r1, int c1) noexcept;
int t_pos_lt(int r0, int c0, int r1, int c1) noexcept;
int t_pos_le(int r0, int c0, int r1, int c1) noexcept;

// Cursor and output.
int t_move(int row, int col) noexcept;
int t_home() noexcept;
int t_putc(int c) noexcept;
int t_puts(const char* text) noexcept;
int t_putnum(int value, int width) noexcept;
int t_blank(int n) noexcept;
int t_clear() noexcept;
int t_clreol() noexcept;
int t_clear_fields() noexcept;
int t_nextfield() noexcept;
int t_prevfield() noexcept;
int t_attr(int a) noexcept;
int t_beep() noexcept;

// Input. t_getch returns the key (-1 when the terminal gives none).
int t_getch() noexcept;
int t_getyx(int* row, int* col) noexcept;
int t_flushinp() noexcept;
// Mode 0: empty field; mode 1: the default shown and editable. `size` is
// the buffer's size; a width of size or more gives -1.
int t_getstr(const char* deflt, char* buffer, std::size_t size, int width, const char* helpkey,
             int mode) noexcept;
int t_getstr_pad(const char* deflt, char* buffer, std::size_t size, int width,
                 const char* helpkey, int mode) noexcept;
int t_getnum(int deflt, int max, int width, const char* helpkey, int mode) noexcept;

// Messages and prompts. t_message returns the text in `buffer` (or in a
// static buffer when `buffer` is null), or null when the key has no record.
const char* t_message(char* buffer, std::size_t size, const char* key) noexcept;
int t_yesno(const char* key, const char* helpkey) noexcept;
int t_yesno_default(int deflt, const char* key, const char* helpkey) noexcept;
int t_getchoice(const char* key, char* buffer, std::size_t size, const char* helpkey) noexcept;
int t_help(const char* topic) noexcept;
