// The six ports (pairs 0/1 user terminal, 2/3 assigned printer, 4/5 the IL
// monitor's alternate terminal) with their descriptors and tty modes, the
// keyboard input mode derived at start-up, raw mode with a read time-out,
// XON/XOFF flow control and page mode, and the per-device mode settings of
// "config/port_defs" under the KWE root.
//
// Mode operations on an input port whose descriptor is no terminal act on
// the next record, its output twin (standard input redirected from a file
// still lets the program set the terminal's modes through standard output).
#pragma once

#include <termios.h>

namespace interp::term {

inline constexpr int kPortCount = 6;
inline constexpr int kReadCooked = -1;  // read mode: no raw mode in force

struct PortRecord {
  int fd = -1;
  termios saved{};     // restored when raw mode ends
  termios work{};      // the modes set now
  int read_mode = kReadCooked;  // else VTIME of the raw mode (0: wait for a byte)
  bool raw = false;
  bool is_tty = false;
  bool key_translation = false;  // port 0 while not raw
};

void port_init(int p, int fd);
// Ports 0-5 on descriptors 0 (even) and 1 (odd), each descriptor asked once
// whether it is a terminal.
void port_init_standard();
void port_copy(int dst, int src);
int port_fd(int p);      // descriptor of the effective record
int port_fd_raw(int p);  // the port's own descriptor
bool port_same_fd(int a, int b);
int port_read_mode(int p);
void port_set_read_mode(int p, int v);
bool port_is_raw(int p);
termios* port_saved_termio(int p);
termios* port_work_termio(int p);
void port_mark_raw(int p);
void port_clear_raw(int p);
void port_keymap_on(int p);
void port_keymap_off(int p);
bool port_keymap_active(int p);

// Raw mode: no output processing, input flags but IXON cleared, no local
// flags; t > 0 tenths of a second as read time-out (a read may return
// nothing), t == 0 waits for one byte.
void port_raw_mode(int p, int t);
void port_restore_mode(int p);
// Raw mode as SYSTASK sets it, remembered per port so that the next normal
// keyboard read (or a host command) can give the port its modes back.
void term_set_mode(int port, int timeout);
void term_restore_mode(int port);
bool term_mode_saved(int port);

// Reads the port's modes into a, derives the keyboard input mode into b and
// sets it.
void port_set_input_mode(termios* a, termios* b, int p);
// The same with the start-up copies A and B.
void port_set_input_mode_default(int p);
// Whether the port's own descriptor was a terminal when the port was set up.
bool port_is_terminal(int p);
void port_restore_original(int p);
void port_restore_session(int p);
void port_echo_off(int p, int off);
// Leaves raw mode on every port and gives the user terminal its start-up
// modes back (every exit path).
void port_restore_all();

void port_flow_control(int off);
void sys_page_mode();
int page_control(int code);

// Applies the "config/port_defs" entries of name to the port's working modes
// and sets them when the file exists.
void port_configure(int p, const char* name);
// 1 when the file could be read (the entries of name applied to modes).
int port_defs_apply(const char* name, termios* modes);
void port_defs_parse_flags(termios* modes, const char* words);

// Process-wide mode flags, set by start-up and the adapter.
struct PortFlags {
  bool console = false;
  bool paging = false;
  bool keep_cr = false;
  int flow_off = 0;
  int page_mode = 1;
  bool startup_saved = false;  // copy A holds the modes found at start-up
};
extern PortFlags g_port_flags;

// ---- what the core calls through its terminal port, and start-up ----

// The port the program reads and writes; the input descriptor of port p.
int term_current_port();
int term_port_input_fd(int port);
// Port 0 reads from "/dev/null" from now on (after a terminal read error).
void term_port0_to_devnull();
// The start-up tty modes back from inside a fatal-signal handler: one
// ioctl, nothing else.
void port_restore_after_fault();
// Start-up: the terminal model and the six ports set up; true when the
// model needs the adapter.
bool start_terminal_model_needs_adapter();
// Start-up: port 0 gets the keyboard input mode, then the adapter starts: 0,
// or 1 (no memory) / 2 (unknown terminal).
int start_terminal_adapter();

}  // namespace interp::term
