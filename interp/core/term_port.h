// What the core needs of the terminal layer: ports, screen output, the
// keyboard, and the terminal steps of start-up. The terminal layer
// (interp/term) provides these, the edit keys through its line editor.
#pragma once

namespace interp::core {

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

// Start-up: the terminal model and its adapter, and the edit keys.
bool start_terminal_model_needs_adapter();
// 0, or 1 (no memory) / 2 (unknown terminal) from the adapter's start.
int start_terminal_adapter();
bool start_load_edit_keys(const char* name);

}  // namespace interp::core
