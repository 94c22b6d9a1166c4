// Keys and field input: t_getch, string fields with '?' help, number fields
// with a maximum and a sign, and the ESC and ^X levels that leave a field.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tio/screen_cells.h"
#include "tio/tio.h"

namespace {

constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kEnter = 10;
constexpr int kCtrlX = 24;
constexpr int kEsc = 27;
constexpr int kDel = 127;
constexpr int kHelpKey = '?';
// Number fields keep their text here; wider fields are refused.
constexpr int kNumberFieldMax = 64;

using tio::Pos;

// ESC or ^X: a jump to its level when enabled, else nothing.
void escape_level(int key) {
  tio_level& level = key == kEsc ? t_state.esc : t_state.ctrl_x;
  if (level.enabled != 0) std::longjmp(level.jump, 1);
}

// The screen position of cell `index` of a field that starts at `start`.
Pos field_cell(Pos start, int index) {
  const int offset = start.col + index;
  return {start.row + offset / tio::screen_cols(), offset % tio::screen_cols()};
}

void move_to(Pos p) { (void)move(p.row, p.col); }

void echo_at(Pos start, int index, int byte) {
  move_to(field_cell(start, index));
  tio::put_cell(byte);
  tio::refresh_if_now();
}

// Removes the character at `index` from the screen; the cursor stays there.
void unecho_at(Pos start, int index) {
  move_to(field_cell(start, index));
  (void)addch(' ');
  move_to(field_cell(start, index));
  tio::refresh_if_now();
}

void blank_field(Pos start, int width) {
  move_to(start);
  (void)t_blank(width);
}

// Starts a field afresh (at the first key, after the help, after a lone
// sign): blanks its `width` cells at `start`, takes the first `width`
// characters of `shown` (the default in mode 1, else empty) into `text` and
// onto the screen, and leaves the cursor after them. Their number.
int restart_field(Pos start, int width, std::string_view shown, char* text) {
  blank_field(start, width);
  const int length = std::min(static_cast<int>(shown.size()), width);
  for (int i = 0; i < length; ++i) {
    text[i] = shown[static_cast<std::size_t>(i)];
    tio::put_cell(static_cast<unsigned char>(text[i]));
  }
  move_to(field_cell(start, length));
  tio::refresh_if_now();
  return length;
}

enum class HelpAnswer { kHelp, kBack, kFailed };

// After an echoed '?': Enter asks for the help, backspace takes the '?'
// back, any other key beeps.
HelpAnswer wait_help_answer() {
  for (;;) {
    const int key = tio::read_key(stdscr);
    if (key < 0) return HelpAnswer::kFailed;
    if (key == kEnter) return HelpAnswer::kHelp;
    if (key == kBackspace) return HelpAnswer::kBack;
    (void)beep();
  }
}

// What an editing key that every field takes the same way did.
enum class EditKey {
  kOther,      // not one of them: the field decides
  kDone,       // handled; the field goes on
  kHelpShown,  // the help was shown over the field
  kFailed,     // the key read failed
};

// ESC and ^X (a jump to their level), BACKSPACE, DEL (the whole field) and
// the help key ('?' echoed, then Enter for the help or BACKSPACE to take it
// back) on a field of `width` at `start` holding `length` characters.
EditKey edit_key(int key, Pos start, int width, int& length, const char* helpkey) {
  switch (key) {
    case kCtrlX:
    case kEsc:
      escape_level(key);
      return EditKey::kDone;
    case kBackspace:
      if (length == 0) {
        (void)beep();
      } else {
        unecho_at(start, --length);
      }
      return EditKey::kDone;
    case kDel:
      while (length > 0) unecho_at(start, --length);
      (void)beep();
      return EditKey::kDone;
    case kHelpKey:
      if (length == width) {
        (void)beep();
        return EditKey::kDone;
      }
      echo_at(start, length, kHelpKey);
      switch (wait_help_answer()) {
        case HelpAnswer::kFailed: return EditKey::kFailed;
        case HelpAnswer::kBack: unecho_at(start, length); return EditKey::kDone;
        case HelpAnswer::kHelp: (void)t_help(helpkey); return EditKey::kHelpShown;
      }
      return EditKey::kDone;
    default: return EditKey::kOther;
  }
}

}  // namespace

namespace tio {

int read_key(WINDOW* win) {
  const int key = wgetch(win);
  if (key == ERR) return -1;
  if (key == KEY_BACKSPACE) return kBackspace;
  if (key == KEY_ENTER) return kEnter;
  if (key >= 256) return kBackspace;
  return key & 0x7F;
}

}  // namespace tio

int t_getch() noexcept {
  t_state.status = 0;
  return tio::read_key(stdscr);
}

int t_getyx(int* row, int* col) noexcept {
  t_state.status = 0;
  const Pos at = tio::cursor();
  if (row != nullptr) *row = at.row;
  if (col != nullptr) *col = at.col;
  return 0;
}

int t_flushinp() noexcept {
  t_state.status = 0;
  return flushinp() == ERR ? -1 : 0;
}

int t_getstr(const char* deflt, char* buffer, std::size_t size, int width, const char* helpkey,
             int mode) noexcept {
  t_state.status = 0;
  if (buffer == nullptr || size == 0) return -1;
  buffer[0] = '\0';
  if (width < 0 || static_cast<std::size_t>(width) >= size) return -1;
  if (deflt == nullptr) deflt = "";
  const int default_length = static_cast<int>(std::strlen(deflt));
  if (default_length > width) {
    std::memcpy(buffer, deflt, static_cast<std::size_t>(width));
    buffer[width] = '\0';
    return -1;
  }
  const Pos start = tio::cursor();
  int length = 0;
  bool fresh = true;
  for (;;) {
    if (fresh) {
      fresh = false;
      length = restart_field(start, width, mode == 1 ? deflt : "", buffer);
    }
    const int key = tio::read_key(stdscr);
    if (key < 0) {
      buffer[length] = '\0';
      return -1;
    }
    if (key == kEnter) break;
    const EditKey edited = edit_key(key, start, width, length, helpkey);
    if (edited == EditKey::kFailed) {
      buffer[length] = '\0';
      return -1;
    }
    if (edited == EditKey::kHelpShown) fresh = true;
    if (edited != EditKey::kOther) continue;
    if (length == width) {
      (void)beep();
      continue;
    }
    // A TAB is kept as the '~' it shows.
    buffer[length] = static_cast<char>(key == kTab ? '~' : key);
    echo_at(start, length, buffer[length]);
    ++length;
  }
  buffer[length] = '\0';
  return 0;
}

int t_getstr_pad(const char* deflt, char* buffer, std::size_t size, int width,
                 const char* helpkey, int mode) noexcept {
  t_state.status = 0;
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  if (width > tio::screen_cols()) return -1;
  if (t_getstr(deflt, buffer, size, width, helpkey, mode) != 0) return -1;
  const std::size_t length = std::strlen(buffer);
  std::memset(buffer + length, ' ', static_cast<std::size_t>(width) - length);
  buffer[width] = '\0';
  return 0;
}

namespace {

// The typed text's magnitude (its digits, without the sign).
long long digits_value(const char* text, int length) {
  long long value = 0;
  for (int i = 0; i < length; ++i)
    if (text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i] - '0');
  return value;
}

bool is_sign(int key) { return key == '+' || key == '-'; }

void show_right_aligned(Pos start, int width, int value) {
  blank_field(start, width);
  char text[kNumberFieldMax + 16];
  std::snprintf(text, sizeof text, "%*d", width, value);
  const int shown = static_cast<int>(std::strlen(text));
  // A value wider than its field shows its last `width` characters.
  for (int i = shown > width ? shown - width : 0; i < shown; ++i) tio::put_cell(text[i]);
  tio::refresh_if_now();
}

}  // namespace

int t_getnum(int deflt, int max, int width, const char* helpkey, int mode) noexcept {
  t_state.status = 0;
  if (width < 0 || width > kNumberFieldMax) return -1;
  const Pos start = tio::cursor();
  blank_field(start, width);
  if (deflt > max) return -1;
  char text[kNumberFieldMax + 1];
  char shown_default[32];
  std::snprintf(shown_default, sizeof shown_default, "%d", deflt);
  int length = 0;
  bool fresh = true;
  for (;;) {
    if (fresh) {
      fresh = false;
      length = restart_field(start, width, mode == 1 ? std::string_view(shown_default) : "", text);
    }
    const int key = tio::read_key(stdscr);
    if (key < 0) return -1;
    if (key == kEnter) {
      if (length == 1 && is_sign(text[0])) {
        fresh = true;  // only a sign: the field starts again
        continue;
      }
      break;
    }
    if (key >= '0' && key <= '9') {
      if (length < width && digits_value(text, length) * 10 + (key - '0') <= max) {
        text[length] = static_cast<char>(key);
        echo_at(start, length++, key);
      } else {
        (void)beep();
      }
      continue;
    }
    const EditKey edited = edit_key(key, start, width, length, helpkey);
    if (edited == EditKey::kFailed) return -1;
    if (edited == EditKey::kHelpShown) {
      if (mode == 1)
        fresh = true;
      else
        unecho_at(start, length);
    }
    if (edited != EditKey::kOther) continue;
    switch (key) {
      case '+':
      case '-':
        if (length == 0 && width > 0) {
          text[length] = static_cast<char>(key);
          echo_at(start, length++, key);
        } else {
          (void)beep();
        }
        break;
      default:
        (void)beep();
        break;
    }
  }
  if (length == 0) {
    blank_field(start, width);
    tio::refresh_if_now();
    t_state.status = 1;
    return 0;
  }
  const long long magnitude = digits_value(text, length);
  const int value = static_cast<int>(text[0] == '-' ? -magnitude : magnitude);
  show_right_aligned(start, width, value);
  return value;
}
