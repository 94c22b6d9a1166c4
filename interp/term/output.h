// Screen output of the t630 protocol: the 4096-byte output buffer and its
// flush, the byte primitive every terminal byte passes through, the string
// output of DISPLAY, the field-control verbs, and one small primitive per
// display control. Bytes to a terminal port carry bit 7 (the lead-in ESC is
// 0x9B on the wire); bytes to the printer port are 7-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace interp::term {

inline constexpr std::size_t kOutBufferBytes = 4096;

// The output area (allocated on the first byte, never freed) and its fill.
struct OutBuffer {
  unsigned char* start = nullptr;
  std::size_t fill = 0;
};
extern OutBuffer screen_out_buffer;

// One terminal byte: 7-bit on the printer port, bit 7 set elsewhere.
void term_putc(int c);
// Appends one byte; flushes when the buffer is full or at a line feed.
void mputchar(int c);
// True when a broadcast may be shown now: nothing is pending on the user
// terminal and the adapter is idle.
bool out_idle();

// The model code of OMT_TERM, else TERM, else "t630" (empty counts as unset).
std::uint32_t term_model();

// c n times when c >= 0x80, else the pair 0x9B c n times; then a flush.
void out_char_repeat(int c, int n);

// Field control.
void io_field_reset();  // STAY
void io_back();         // BACK
void io_erase_field();
void io_reject();       // REJECT
void io_pad(int col);   // PAD

// Primitives.
void nl(int n);
void term_cr(int n);
void term_mark_lines(int n);
void clear(int n);
void term_clear_screen(int n);
void term_up(int n);
void term_down(int n);
void term_left(int n);
void term_right(int n);
void term_tab(int n);
void term_keyboard_lock();
void term_keyboard_unlock();
void term_rubout(int n);
void term_home();
void term_bell(int n);
void term_insert_line(int n);
void term_delete_line(int n);
void term_insert_char(int n);
void term_delete_char(int n);
void term_tab_set();
void term_shift_out();
void term_shift_in();
void term_tab_clear_all();
// Cursor to (row, col), -1 leaving one as it is; both -1 read the position
// back into the first two bytes at the Z buffer's current pointer.
void term_cursor(int row, int col);
void term_attr(int a);
void term_spaces(int n);
void term_formfeed(int n);
void term_linefeed(int n);
void term_vertical_tab(int n);
void term_pad(int hundredths);
// ESC followed by the 7-bit text, each byte through term_putc.
void term_sequence(std::string_view text);

// Slave printing is on: the printer port is current and port 3 is the
// terminal (slave_print.cc).
bool slave_printing();

// The display-control statement: code and count. False for a code that is
// no display control (the caller raises error 23).
bool display_control(int code, int n);
// The display-control statement: the same, raising error 23 with the code
// for each of the n repetitions of a code that is no display control (none
// for a count of 0 or less; the first report restarts the program).
void il_display_control(int code, int n);

// ---- what the core calls through its terminal port (interp/core/term_port.h) ----

// The output buffer written to the current port's output (through the
// adapter's screen model when it is active).
void out_flush();
// DISPLAY of a string: mode 0 a NUL-terminated string (CHAR := its length),
// mode 2 the same without CHAR, mode 1 a high-bit field after one HT; reg, a
// buffer's register code or -1, moves past the field.
void out_string(const char* s, int mode, int reg);
void term_write_string(const char* text);
void term_cursor_at(int row, int col);
void term_erase_to_eol();
void term_keyboard_unlock_if_locked();
// The adapter's screen drawn again after output it did not see.
void term_refresh_adapter();
// Shutdown: caps-lock off and terminal reset (ESC c), written out at once.
void term_shutdown_reset(bool capslock);
// DEVICE ON and DEVICE OFF: output to the printer port (the terminal's
// printer switched on when port 3 is the terminal), and back (slave_print.cc).
void dev_slave_print_on();
void dev_slave_print_off();

}  // namespace interp::term
