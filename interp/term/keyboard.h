// Keyboard input: one byte with the idle time-out, push-back and error
// handling; the type-ahead ring through which the adapter and programmed
// function keys inject bytes; the translation of terminfo key sequences into
// t630 key codes; ESCAPE and CANCEL on a key read; line, hidden and numeric
// input; and the idle lock that asks for a password after the time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace interp::term {

inline constexpr std::size_t kTypeAheadBytes = 256;
inline constexpr int kKeyStrings = 51;  // kf1-kf40, kcan, then ten cursor/edit keys
inline constexpr int kKeyCancel = 40;

// Appends bytes to the type-ahead ring. A byte beyond its room is refused
// with the bell and the ring keeps what it holds; false then.
bool kbd_typeahead_put(unsigned char c);
bool kbd_typeahead_put(std::string_view bytes);
int kbd_typeahead_count();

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

int kbd_read_byte(int fd);
int kbd_next_byte(int fd);
int mgetchar();
int pfk_first_byte(int k);
int key_get();
int key_get_ex(int editor);
void tty_read_raw(unsigned char* b);
int input_line(int max, std::uint8_t* dest, int reg);
int input_hidden(int max, char* buf);
void input_number(std::string_view mask, std::int64_t* value);
int on_console();
void kbd_idle_lock();

}  // namespace interp::term
