// Texts and keys of tapeload's screens: message texts by key (the key
// itself when the message file has none), the first help record of a key,
// a line at a row of the screen, and keys read from a curses window.
#pragma once

#include <curses.h>

#include <initializer_list>
#include <string>

#include "tapeload/screens/message_format.h"

namespace tapeload {

inline constexpr int kBackspaceKey = 8;
inline constexpr int kEnterKey = 10;
inline constexpr int kReturnKey = 13;
inline constexpr int kCtrlB = 2;
inline constexpr int kCtrlF = 6;
inline constexpr int kCtrlX = 24;
inline constexpr int kEscKey = 27;
inline constexpr int kBottomRow = 23;

// The message text of `key`, its conversions filled with `args`.
std::string message(const char* key, std::initializer_list<TextArg> args = {});
// The first help record of `key`; false when the key has none.
bool help_record(const char* key, std::string& text);

// Clears `row` and shows `text` from its first column.
void show_line(int row, const std::string& text);
// The message of `key` on the bottom row.
void show_status(const char* key, std::initializer_list<TextArg> args = {});

// The next key of `win` as the toolkit reads keys (KEY_BACKSPACE 8,
// KEY_ENTER 10, other function keys 8, else the low 7 bits). A terminal that
// gives no more keys ends the dialogue (LevelJump kLost).
int window_key(WINDOW* win);
// The next key of `win` as it comes, without keypad translation, its low 7
// bits.
int raw_window_key(WINDOW* win);

// A curses window over the screen, deleted when it goes, the screen beneath
// then shown again.
class Overlay {
 public:
  Overlay(int rows, int cols, int row, int col) : win_(newwin(rows, cols, row, col)) {}
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // False when the screen has no room for it.
  bool ok() const { return win_ != nullptr; }
  WINDOW* get() const { return win_; }

 private:
  WINDOW* win_;
};

// Writes `text` into `win` from (row, col) on, each byte one cell (control
// characters as '~'), wrapping at the window's width, until its last row.
void put_wrapped(WINDOW* win, int row, int col, const std::string& text);

}  // namespace tapeload
