// Keys from the bytes of the byte source (byte_source.h): the translation of
// terminfo key sequences and the edit key set into t630 key codes,
// programmed function keys, and ESCAPE and CANCEL on a key read. Field input
// (field_input.h) reads its keys here.
#pragma once

#include <span>

namespace interp::term {

inline constexpr int kKeyStrings = 51;  // kf1-kf40, kcan, then ten cursor/edit keys
inline constexpr int kKeyCancel = 40;

// The terminfo key strings the adapter matches, in table order (nullptr or
// empty: no string); the adapter installs them when it starts.
void kbd_set_key_strings(std::span<const char* const> strings);

// The edit key set codes 10-15: bank lead-ins 1-4, repaint, escape.
struct EditKeys {
  unsigned char bank[4] = {6, 7, 3, 15};
  unsigned char repaint = 18;
  unsigned char escape = 5;
};
extern EditKeys g_edit_keys;

// One key: the type-ahead ring first, then a byte of the current port with
// its sequence decoded (output flushed and the adapter's screen brought up
// to date before the wait).
int mgetchar();
// The first byte of programmed function key k, the rest into the
// type-ahead ring; g_term.no_byte set when k has no definition.
int pfk_first_byte(int k);
// A key of a statement: LF as CR, ^D to the monitor or the idle lock,
// ESCAPE and CANCEL as the page's ESC and CAN bytes ask (editor 1: the line
// editor reads).
int key_get();
int key_get_ex(int editor);

}  // namespace interp::term
