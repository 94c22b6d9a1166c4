// The terminal layer: opening the terminal, raw and cooked modes, the
// capability strings taken from terminfo (or the termcap-compatible calls
// with -T), key input and the program's ends that restore the modes.
// Everything drawn goes to standard error; standard output carries only the
// results for the calling script.
#pragma once

#include <termios.h>

#include <array>
#include <cstdio>

#include "formpad/keys.h"

namespace formpad {

// --- Process globals -------------------------------------------------------

inline const char* progname = "formpad";  // argv[0]: usage and terminal-type errors
inline int use_termcap = 0;               // -T: termcap-compatible calls
inline int use_reverse = 1;               // -r toggles: reverse video as the highlight
inline int debug_flag = 0;                // -d: the key test
inline int stdin_flag = 0;                // the screen list names standard input

inline int tfd = -1;     // "/dev/tty", opened on first use; -1 until then
inline int tty_fd = 0;   // keys are read here: stdin, or tfd with stdin_flag
inline termios terminal_old{};  // modes found at start (valid once tfd is open)
inline termios terminal_new{};  // the raw modes set
inline int ttym = 0;     // the terminal description is loaded
inline int ftimeout = 1; // time allowed between the bytes of one key, 1/10 s

// Where every drawing byte goes; standard error in the program. Tests point
// it at a memory stream to read what was drawn.
inline FILE* term_out = stderr;

// The eleven line-drawing characters, in this order:
enum LineChar : int {
  kHLine, kVLine, kCross, kBottomTee, kTopTee, kLowerLeft, kUpperLeft,
  kUpperRight, kLowerRight, kLeftTee, kRightTee,
};
inline constexpr char vt100graph[12] = "qxnvwmlkjtu";  // their acs letters

// What the program knows of the terminal, loaded from its description by
// load_terminal_description. A capability string is nullptr when the
// terminal lacks it (sent as nothing).
struct Capabilities {
  const char* clear = nullptr;
  const char* up = nullptr;
  const char* down = nullptr;
  const char* left = nullptr;
  const char* right = nullptr;
  const char* home = nullptr;
  const char* cursor_move = nullptr;
  const char* attributes_off = nullptr;
  const char* stand_on = nullptr;   // the highlight: reverse video or standout
  const char* stand_off = nullptr;
  const char* underline_on = nullptr;
  const char* underline_off = nullptr;
  const char* dim = nullptr;

  int screen_lines = 24;  // lines of the screen
  int attrib_space = 0;   // cells an attribute change occupies (magic cookie), >= 0

  // Alternate character set; nullptr when the terminal has no line graphics.
  const char* graph_on = nullptr;
  const char* graph_off = nullptr;
  // What is written for each line-drawing character (LineChar).
  char graph[12] = "-|+++++++++";

  // Byte sequences of the special keys by position (keys.h); nullptr or
  // empty: never matches.
  std::array<const char*, kKeyPositions> key_codes{};
};
inline Capabilities caps;

// One capability string: its name in the terminal dump and in the two
// kinds of description, and where it is kept.
struct CapabilityName {
  const char* shown;            // in the terminal dump; nullptr: not shown
  const char* termcap;          // with -T
  const char* terminfo;         // otherwise
  const char* terminfo_plain;   // otherwise without reverse video (-r); nullptr: as terminfo
  const char* Capabilities::*field;  // nullptr: kept nowhere, shown as absent
};
// Every capability string, in the order of the terminal dump.
extern const std::array<CapabilityName, 24> kCapabilityNames;

// The last mouse report of each kind: button, column, row.
inline int mouse_down[3] = {0, 0, 0};
inline int mouse_up[3] = {0, 0, 0};

// --- Modes and description ---------------------------------------------------

// Opens "/dev/tty" on first use and sets the raw modes; 0, or 1 when the
// terminal cannot be opened.
int setup_ttymode();
// Back to the modes found at start; also the terminal library's shell mode.
void restore_ttymode();
// Raw modes and, once, the terminal description; exits 5 (no terminal) or
// 6 (unknown terminal type).
void go_raw();
void go_cooked();
// Loads the capability strings, key sequences and line graphics for $TERM;
// false when the terminal type is unknown. Part of go_raw; needs no tty.
bool load_terminal_description();
void initgraphics();
// Ends the program: cursor to the last line and modes restored when the
// terminal was opened, then exit with status.
[[noreturn]] void win_exit(int status);
// Cursor to column 0 of the last line and the modes restored, when the
// terminal was opened; every exit path passes here before its message.
void leave_terminal();

// --- Output --------------------------------------------------------------------

int m_out(int c);             // one byte to term_out
int M_putp(const char* cap);  // a capability string through tputs, then flush

// --- Keys ------------------------------------------------------------------------

// Exit status when the key input ends (end of file or hang-up).
inline constexpr int kKeyInputEnded = 4;
// Next key: a byte, or a special key code of keys.h. At end of key input
// the program ends through win_exit (kKeyInputEnded).
short get_key();
// Forgets bytes held from an unmatched sequence (for tests).
void reset_key_state();

}  // namespace formpad
