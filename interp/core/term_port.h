// What the core needs of the terminal layer (interp/term): ports, screen
// output, the keyboard, the terminal's printer and the adapter's end. The
// terminal layer lies above the core, so the core calls it through this
// table, which the program fills at start-up (interp/main/wiring.cc); the
// functions below call through it.
#pragma once

namespace interp::core {

struct TermPort {
  void (*out_flush)();
  void (*out_string)(const char* s, int mode, int reg);
  void (*write_string)(const char* text);
  void (*cursor_at)(int row, int col);
  void (*erase_to_eol)();
  void (*keyboard_unlock_if_locked)();
  int (*port_input_fd)(int port);
  int (*current_port)();
  int (*kbd_poll)();
  void (*port0_to_devnull)();
  void (*clear_typeahead)();
  void (*idle_lock)();
  void (*refresh_adapter)();
  void (*shutdown_reset)(bool capslock);
  void (*restore_original)();
  void (*restore_after_fault)();
  void (*slave_print_on)();
  void (*slave_print_off)();
  void (*adapter_suspend)();
  int (*adapter_text_output_error)();
};
// Fills the table; every member must be set.
void install_term_port(const TermPort& port);

void out_flush();
// DISPLAY of a string: mode 0 a NUL-terminated string (CHAR := its length),
// mode 2 the same without CHAR, mode 1 a high-bit field after one HT; reg, a
// buffer's register code or -1, moves past the field.
void out_string(const char* s, int mode, int reg);
void term_write_string(const char* text);
void term_cursor_at(int row, int col);
void term_erase_to_eol();
void term_keyboard_unlock_if_locked();
// Input descriptor of port p.
int term_port_input_fd(int port);
// The port the program reads and writes (0 until ports can be switched).
int term_current_port();
// 1 when a key is waiting on the current port, without waiting: a byte read
// here is kept and counts as waiting until the type-ahead is cleared.
int kbd_poll();
// Port 0 reads from "/dev/null" from now on (after a terminal read error).
void term_port0_to_devnull();
void term_clear_typeahead();
void term_idle_lock();
void term_refresh_adapter();
// Shutdown: caps-lock off and terminal reset (ESC c), written out at once;
// start-up tty modes back.
void term_shutdown_reset(bool capslock);
void port_restore_original();
// The start-up tty modes back from inside a fatal-signal handler: one
// ioctl, nothing else.
void port_restore_after_fault();
// DEVICE ON and DEVICE OFF: output to the printer port, and back to the
// terminal.
void dev_slave_print_on();
void dev_slave_print_off();
// Shutdown: the adapter leaves the screen as the terminal shows it.
void omt_suspend();
// The errno of the first screen text that plain output lost; 0 none.
int omt_text_output_error();

}  // namespace interp::core
