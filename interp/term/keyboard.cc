#include "interp/term/keyboard.h"

#include <cstdlib>
#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/sys_io.h"
#include "interp/core/transfer.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/byte_source.h"
#include "interp/term/line_editor.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

namespace interp::term {

using core::page;

EditKeys g_edit_keys;

namespace {

constexpr int kEsc = 27;
constexpr int kCan = 24;
constexpr int kCr = 13;
constexpr int kLf = 10;
constexpr int kDel = 127;

const char* g_key_strings[kKeyStrings] = {};

// Single t630 codes of the cursor and edit keys (up, down, left, right,
// home, end, insert, delete, page up, page down).
constexpr unsigned char kCursorCodes[10] = {11, 10, 8, 12, 29, 28, 25, 127, 26, 31};
// The same keys as a t630 keyboard sends them: SOH, a key byte, ETB.
constexpr unsigned char kEditorSequences[10][3] = {
    {1, '8', 23}, {1, ':', 23}, {1, '9', 23}, {1, ';', 23}, {1, '3', 23},
    {1, '6', 23}, {1, '2', 23}, {1, '5', 23}, {1, '4', 23}, {1, '7', 23}};

// OMT_PFKTIME in tenths of a second (default 1; 0 keeps the mode as it is).
int pfk_time() {
  const char* t = std::getenv("OMT_PFKTIME");
  if (t == nullptr || *t == 0) return 1;
  const int v = std::atoi(t);
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

bool key_string_begins(int i, const unsigned char* bytes, std::size_t n) {
  const char* s = g_key_strings[i];
  if (s == nullptr || std::strlen(s) < n) return false;
  return std::memcmp(s, bytes, n) == 0;
}

int first_string_from(int from, const unsigned char* bytes, std::size_t n) {
  for (int i = from; i < kKeyStrings; ++i)
    if (key_string_begins(i, bytes, n)) return i;
  return -1;
}

// Matches the bytes read so far (and those that follow within the key
// time-out) against the key strings. Returns the key, or -1 when a function
// key without definition was typed (no key).
int match_sequence(int port, int fd, unsigned char* bytes, std::size_t n) {
  constexpr std::size_t kMaxBytes = 32;
  int index = first_string_from(0, bytes, n);
  const int wait = pfk_time();
  bool raw = false;
  while (index >= 0 && std::strlen(g_key_strings[index]) > n && n < kMaxBytes) {
    if (wait != 0 && !raw) {
      port_raw_mode(port, wait);
      raw = true;
    }
    const int c = kbd_read_byte(fd);
    if (g_term.no_byte != 0) {
      index = -1;  // the key time-out passed
      break;
    }
    bytes[n++] = static_cast<unsigned char>(c);
    if (!key_string_begins(index, bytes, n)) index = first_string_from(index + 1, bytes, n);
  }
  if (raw) port_restore_mode(port);
  g_term.no_byte = 0;
  if (index >= 0 && std::strlen(g_key_strings[index]) != n) index = -1;
  if (index < 0) {
    for (std::size_t i = 1; i < n; ++i) (void)kbd_typeahead_put(bytes[i]);
    return bytes[0];
  }
  if (index < kKeyCancel) {
    const int b = pfk_first_byte(index);
    if (g_term.no_byte != 0) return -1;
    return b;
  }
  if (index == kKeyCancel) return kCan;
  if (g_term.line_editor_loaded && !term_mode_saved(port)) {
    // The line editor reads these keys as a t630 keyboard sends them.
    const unsigned char* seq = kEditorSequences[index - kKeyCancel - 1];
    (void)kbd_typeahead_put(seq[1]);
    (void)kbd_typeahead_put(seq[2]);
    return seq[0];
  }
  g_term.mapped_key = 1;
  return kCursorCodes[index - kKeyCancel - 1];
}

}  // namespace

void kbd_set_key_strings(std::span<const char* const> strings) {
  for (int i = 0; i < kKeyStrings; ++i)
    g_key_strings[i] = i < static_cast<int>(strings.size()) ? strings[i] : nullptr;
}

int pfk_first_byte(int k) {
  std::size_t count = 0;
  const unsigned char* def = pfk_definition(k, &count);
  if (def == nullptr || count == 0) {
    g_term.no_byte = 1;
    return 0;
  }
  for (std::size_t i = 1; i < count; ++i) (void)kbd_typeahead_put(def[i]);
  return def[0];
}

namespace {

// A SOH read from port 0 while the line editor reads lines leads in an
// editor key of a t630 keyboard.
int editor_key(int c) {
  if (g_term.line_editor_loaded && g_term.mapped_key == 0 && g_term.port == kPortUser &&
      !port_is_raw(kPortUser) && g_term.no_byte == 0 && (c & 0x7F) == 1)
    return ed_map_function_key(c);
  return c;
}

}  // namespace

int mgetchar() {
  out_flush();
  if (adapter_active()) omt_refresh_screen();
  g_term.no_byte = 0;
  if (const int c = kbd_typeahead_take(); c >= 0) return c;
  for (;;) {
    const int port = g_term.port;
    const int fd = port_fd_raw(port);
    const int c = kbd_read_byte(fd);
    if (!port_keymap_active(port) || fd != 0 || g_term.no_byte != 0) return editor_key(c);
    if (!adapter_active()) {
      if (c == g_edit_keys.repaint) {
        omt_transmit_screen();
        continue;
      }
      return editor_key(c);
    }
    g_term.mapped_key = 0;
    if (c == g_edit_keys.escape) return kEsc;
    if (c == g_edit_keys.repaint) {
      omt_repaint();
      continue;
    }
    unsigned char bytes[32] = {static_cast<unsigned char>(c)};
    std::size_t n = 1;
    int key = -2;  // -2: match the sequence; -1: no key (read again)
    for (int bank = 0; bank < 4; ++bank) {
      if (c != g_edit_keys.bank[bank]) continue;
      const int d = kbd_read_byte(fd);
      if (g_term.no_byte == 0 && d >= '0' && d <= '9') {
        const int digit = d == '0' ? 10 : d - '0';
        key = pfk_first_byte((bank + 1) * 10 + digit - 11);
        if (g_term.no_byte != 0) key = -1;  // no definition: no key
      } else if (g_term.no_byte == 0) {
        bytes[n++] = static_cast<unsigned char>(d);
      }
      break;
    }
    if (key == -2) key = match_sequence(port, fd, bytes, n);
    if (key >= 0) return editor_key(key);
  }
}

int key_get() { return key_get_ex(0); }

int key_get_ex(int editor) {
  // A raw mode that SYSTASK left on the port ends with the next normal read.
  term_restore_mode(g_term.port);
  for (;;) {
    int key;
    do {
      key = mgetchar();
      if (key <= 256) key = core::key_check_monitor(key & 0x7F);
    } while (key == 0);
    page().status = 0;
    if (key == kLf) return kCr;
    if (key != kEsc && key != kCan) return key;
    const bool esc = key == kEsc;
    g_term.field_flag = false;
    page().char_col = page().length = static_cast<std::uint8_t>(g_term.typed_count);
    page().status = esc ? 2 : 1;
    switch ((esc ? page().esc : page().can) & 3) {
      case 1:
        term_bell(1);
        return kCr;
      case 2:
        term_bell(1);
        continue;
      case 3:
        // ESCAPE in the line editor clears the line; everywhere else DEL.
        return esc && editor == 1 ? edit_keyset.key(EditKey::kClearLine) : kDel;
      default:
        break;
    }
    // The input is abandoned: the next line starts empty.
    g_term.typed_count = 0;
    if (esc)
      core::trof_escape();
    else
      core::trof_cancel();
    core::restart_longjmp(1);
  }
}

}  // namespace interp::term
