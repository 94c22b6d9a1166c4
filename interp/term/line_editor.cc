/*
 * Reads one line of terminal input with in-place editing, echoing each change itself and recalling
 * earlier lines from a history ring. Loading a key set comes first: it starts from the defaults,
 * overlays a matching line of the settings file, allocates the ring and then publishes the codes
 * to the globals the key reader also uses. A read then takes keys one by one, compares them with
 * those codes and lets a small line state change buffer and screen together. Function keys sent as
 * three bytes are turned into the same codes before they reach the editor.
 */
#include "interp/term/line_editor.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "interp/core/runtime.h"
#include "interp/term/byte_source.h"
#include "interp/term/keyboard.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

namespace interp::term {

EditKeySet edit_keyset;

namespace {

constexpr int kCr = 13;
constexpr int kBs = 8;
constexpr int kEtb = 23;
constexpr int kKeysetLineMax = 80;  // characters of a "config/kwekeys" line

// The history ring: history_slots lines of kHistoryLineBytes, the newest at
// `newest`. Allocated when the key set is loaded.
struct History {
  // Owned here and null until a key set is loaded; slots is 0 for as long, so test slots before
  // calling slot() or step().
  std::unique_ptr<char[]> lines;
  int slots = 0;
  int newest = 0;
  char* slot(int i) { return lines.get() + static_cast<std::size_t>(i) * kHistoryLineBytes; }
  // The remainder of a negative number is negative in C++, hence the second wrap: with 7 slots,
  // step(0, -1) gives -1, then 6.
  int step(int i, int by) const { return ((i + by) % slots + slots) % slots; }
};
History g_history;

bool g_cursor_shape = false;  // set: the insert shape is shown

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A key code in decimal, 0x hex or 0 octal; false when the field is no
// number.
bool parse_code(std::string_view field, int* code) {
  const std::string text(trim(field));
  if (text.empty()) return false;
  // strtol sets errno only on failure, so an old value has to be cleared first. The test of *end
  // refuses trailing text such as "12x".
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != 0 || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *code = static_cast<int>(v);
  return true;
}

// The rest of a matching line after "name:". False when one of the first
// 15 key fields is no number: the line is dropped and the defaults stay.
bool apply_keyset_line(std::string_view rest, EditKeySet* set) {
  // Filled apart from *set, so a line refused halfway changes nothing.
  EditKeySet parsed;
  const std::size_t keys_end = rest.find(':');
  std::string_view keys = rest.substr(0, keys_end);
  for (int i = 0; i < kEditKeyCount; ++i) {
    const std::size_t comma = keys.find(',');
    const std::string_view field = keys.substr(0, comma);
    // An empty field keeps its default but still counts as a position: "1,,3" sets codes 0 and 2.
    // Fields missing at the end keep their defaults too.
    if (!trim(field).empty()) {
      int code = 0;
      if (parse_code(field, &code))
        parsed.codes[i] = code;
      else if (i < kEditKeyCount - 1)
        return false;
    }
    if (comma == std::string_view::npos) break;
    keys.remove_prefix(comma + 1);
  }
  if (keys_end != std::string_view::npos) {
    std::string_view tail = rest.substr(keys_end + 1);
    const std::size_t colon = tail.find(':');
    // Unlike a key field, an empty one here reads as 0 and turns insert off.
    parsed.insert_default = std::atoi(std::string(tail.substr(0, colon)).c_str()) != 0;
    if (colon != std::string_view::npos) {
      const int n = std::atoi(std::string(tail.substr(colon + 1)).c_str());
      // Two slots more than the lines asked for, since ed_read_line keeps two empty: 5 lines need
      // 7 slots. A count outside 1 to 20 leaves the default.
      if (n >= 1 && n <= 20) parsed.history_slots = n + 2;
    }
  }
  *set = parsed;
  return true;
}

void read_keyset_file(const char* name, EditKeySet* set) {
  const std::string path = core::g_proc.root + "/config/kwekeys";
  // Outside the data tree: the installation's settings.
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return;
  // Room for the 80 characters, the newline and the NUL.
  char line[kKeysetLineMax + 2];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') {
      line[--n] = 0;
    } else if (!std::feof(f)) {
      // An over-long line: its rest is dropped, never read as a line of
      // its own.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    const std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view word = trim(text.substr(0, colon));
    // Only the first word before the colon is the name; more words may follow it.
    word = word.substr(0, word.find_first_of(" \t"));
    if (word != name) continue;
    (void)apply_keyset_line(text.substr(colon + 1), set);  // a dropped line keeps the defaults
    // The first line with the name decides, even when it was dropped.
    break;
  }
  std::fclose(f);
}

// ---- echo ----

void put(int c) { term_putc(c); }
// Moves only the terminal's cursor; the caller keeps Line::cursor in step.
void back(int n) {
  for (int i = 0; i < n; ++i) put(kBs);
}
// Writes buf[from, to) and returns to.
int rewrite(const char* buf, int from, int to) {
  for (int i = from; i < to; ++i) put(static_cast<unsigned char>(buf[i]));
  return to;
}

// The editing state of one line.
struct Line {
  // The caller's buffer, without a NUL while editing. Between keys 0 <= cursor <= length <= max
  // holds, and the terminal's cursor stands at `cursor`.
  char* buf;
  int max;
  int length;
  int cursor;
  bool insert;

  bool is(int key, EditKey k) const { return key == edit_keyset.key(k); }

  // With "abcd" and cursor 1, "cd" is written again, a blank covers the old "d", and three
  // backspaces return to column 1.
  void delete_here() {
    if (cursor >= length) return;
    std::memmove(buf + cursor, buf + cursor + 1, static_cast<std::size_t>(length - cursor - 1));
    --length;
    rewrite(buf, cursor, length);
    put(' ');
    back(length - cursor + 1);
  }

  void to_end() { cursor = rewrite(buf, cursor, length); }

  void clear_shown() {
    // The erasing below runs leftwards, so it has to begin behind the last character.
    to_end();
    for (int i = 0; i < length; ++i) {
      put(kBs);
      put(' ');
      put(kBs);
    }
    length = cursor = 0;
  }

  void show_slot(int slot) {
    clear_shown();
    const char* from = g_history.slot(slot);
    // A recalled line is cut to the field's length.
    int n = static_cast<int>(strnlen(from, kEditLineMax));
    if (n > max) n = max;
    std::memcpy(buf, from, static_cast<std::size_t>(n));
    length = cursor = rewrite(buf, 0, n);
  }

  void type(int c) {
    if (insert && length < max) {
      std::memmove(buf + cursor + 1, buf + cursor, static_cast<std::size_t>(length - cursor));
      buf[cursor] = static_cast<char>(c);
      ++length;
      // With "ac", cursor 1 and "b" typed, "bc" is written and one backspace puts the cursor
      // behind the "b".
      rewrite(buf, cursor, length);
      back(length - cursor - 1);
      ++cursor;
    } else if (!insert && cursor < max) {
      buf[cursor] = static_cast<char>(c);
      put(c);
      // Overwriting lengthens the line only when done at its end.
      if (++cursor > length) length = cursor;
    } else {
      term_bell(1);
    }
  }
};

}  // namespace

// Returns 0 only when the ring can't be allocated, and then the former keys and history stay in
// force. A missing file or unknown name loads the defaults; a successful reload starts an empty
// history.
int ed_load_keys(const char* name) {
  EditKeySet set;
  if (name != nullptr && *name != 0) read_keyset_file(name, &set);
  const std::size_t bytes = static_cast<std::size_t>(set.history_slots) * kHistoryLineBytes;
  std::unique_ptr<char[]> lines(new (std::nothrow) char[bytes]);
  if (!lines) return 0;
  std::memset(lines.get(), 0, bytes);
  g_history.lines = std::move(lines);
  g_history.slots = set.history_slots;
  g_history.newest = 0;
  edit_keyset = set;
  // Relies on the four bank codes being consecutive in EditKey.
  for (int b = 0; b < 4; ++b)
    g_edit_keys.bank[b] = static_cast<unsigned char>(set.codes[static_cast<int>(EditKey::kBank1) + b]);
  g_edit_keys.repaint = static_cast<unsigned char>(set.key(EditKey::kRepaint));
  g_edit_keys.escape = static_cast<unsigned char>(set.key(EditKey::kEscape));
  g_term.line_editor_loaded = true;
  return 1;
}

void ed_unload() {
  g_history = History{};
  edit_keyset = EditKeySet{};
  g_edit_keys = EditKeys{};
  g_term.line_editor_loaded = false;
  g_cursor_shape = false;
}

void ed_cursor_shape() {
  // Toggled even where the terminal can't show it, so the flag stays in step with the calls.
  g_cursor_shape = !g_cursor_shape;
  if ((g_term.model & kModelCursorShape) == 0) return;
  term_sequence(g_cursor_shape ? "[?62;3h" : "[?62;1h");
}

// The first `start` characters must already be in buf and on the screen. buf needs max + 1 bytes
// for the closing NUL.
void ed_read_line(char* buf, int max, int start) {
  if (max > kEditLineMax) max = kEditLineMax;
  if (max < 0) max = 0;
  if (start > max) start = max;
  if (start < 0) start = 0;
  Line line{buf, max, start, start, edit_keyset.insert_default};
  int browse = 0;
  // Browsing starts on an empty slot after the newest line, with a second empty one beyond it. The
  // pair separates newest from oldest, so browsing can't run round the ring; the oldest line is
  // given up for it.
  if (g_history.slots > 0) {
    browse = g_history.step(g_history.newest, 1);
    g_history.slot(browse)[0] = 0;
    g_history.slot(g_history.step(browse, 1))[0] = 0;
  }
  for (;;) {
    // Must be current before each key: key_get_ex copies it into the page's char_col and length on
    // ESCAPE or CANCEL.
    g_term.typed_count = line.length;
    const int key = key_get_ex(1) & 0x7F;
    if (key == kCr) break;
    // Edit keys are tested before the printable range, so a printable code in the key set edits
    // and can't be typed.
    if (line.is(key, EditKey::kDeleteHere)) {
      line.delete_here();
    } else if (line.is(key, EditKey::kDeleteLeft)) {
      if (line.cursor > 0) {
        back(1);
        --line.cursor;
        line.delete_here();
      }
    } else if (line.is(key, EditKey::kInsertToggle)) {
      line.insert = !line.insert;
      ed_cursor_shape();
    } else if (line.is(key, EditKey::kStart)) {
      back(line.cursor);
      line.cursor = 0;
    } else if (line.is(key, EditKey::kEnd)) {
      line.to_end();
    } else if (line.is(key, EditKey::kHistoryBack) || line.is(key, EditKey::kHistoryForward)) {
      if (g_history.slots == 0) continue;
      const int next = g_history.step(browse, line.is(key, EditKey::kHistoryBack) ? -1 : 1);
      // At the end of what the ring holds nothing changes, not even the
      // line being typed.
      if (g_history.slot(browse)[0] == 0 && g_history.slot(next)[0] == 0) continue;
      browse = next;
      line.show_slot(browse);
    } else if (line.is(key, EditKey::kLeft)) {
      if (line.cursor > 0) {
        back(1);
        --line.cursor;
      }
    } else if (line.is(key, EditKey::kRight)) {
      if (line.cursor < line.length) line.cursor = rewrite(buf, line.cursor, line.cursor + 1);
    } else if (line.is(key, EditKey::kClearLine)) {
      line.clear_shown();
    } else if (key >= 32 && key <= 126) {
      line.type(key);
    } else {
      term_bell(1);  // a key the key set does not know changes nothing
    }
  }
  // Set first so that the toggle always ends on the normal shape, whatever the insert state was.
  g_cursor_shape = true;
  ed_cursor_shape();
  line.to_end();
  buf[line.length] = 0;
  g_term.typed_count = 0;
  // An empty line is not stored, because an empty slot marks the end of the history.
  if (line.length == 0 || g_history.slots == 0) return;
  if (std::strncmp(buf, g_history.slot(g_history.newest), kHistoryLineBytes) == 0) return;
  // Moves onto the slot blanked at the start of this read.
  g_history.newest = g_history.step(g_history.newest, 1);
  char* slot = g_history.slot(g_history.newest);
  std::memcpy(slot, buf, static_cast<std::size_t>(line.length));
  slot[line.length] = 0;
}

// Called after the lead-in SOH was read: SOH, '3', ETB gives the code of kStart. The codes come
// from the loaded set, so they match what ed_read_line compares.
int ed_map_function_key(int key) {
  const int fd = port_fd_raw(g_term.port);
  const int b1 = kbd_next_byte(fd) & 0x7F;
  if (b1 < 32 || b1 > 59) return key;
  const int b2 = kbd_next_byte(fd) & 0x7F;
  if (b2 != kEtb) return b2;
  auto code = [](EditKey k) { return edit_keyset.key(k); };
  switch (b1) {
    case '2': return code(EditKey::kInsertToggle);
    case '3': return code(EditKey::kStart);
    case '4': return code(EditKey::kHistoryBack);
    case '5': return code(EditKey::kDeleteHere);
    case '6': return code(EditKey::kEnd);
    case '7': return code(EditKey::kHistoryForward);
    case '8': return 11;  // up
    case '9': return code(EditKey::kLeft);
    case ':': return 10;  // down
    case ';': return code(EditKey::kRight);
    // b2 is ETB here, so an unassigned key byte returns 23.
    default: return b2;
  }
}

// ---- start-up loads the key set ----

bool start_load_edit_keys(const char* name) { return term::ed_load_keys(name) != 0; }

}  // namespace interp::term
