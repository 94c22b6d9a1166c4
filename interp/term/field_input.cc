#include "interp/term/field_input.h"

#include <cstring>

#include "interp/core/convert.h"
#include "interp/core/machine.h"
#include "interp/core/term_port.h"
#include "interp/term/keyboard.h"
#include "interp/term/output.h"
#include "interp/term/term_state.h"

namespace interp::term {

using core::page;

namespace {

constexpr int kCr = 13;
constexpr int kLf = 10;
constexpr int kBs = 8;
constexpr int kDel = 127;

// A field starts after one HT unless STAY placed it or it goes to the
// printer.
void leading_tab() {
  if (!g_term.field_flag && g_term.port != kPortPrinter) term_tab(1);
}

void char_from_length() { page().char_col = page().length; }

// The line work string holds text; typed count := its length.
void set_typed(const char* text, int n) {
  char* line = core::work_string();
  if (n > core::kWorkStringBytes - 1) n = core::kWorkStringBytes - 1;
  std::memmove(line, text, static_cast<std::size_t>(n));
  line[n] = 0;
  g_term.typed_count = n;
}

}  // namespace

void enter_alpha(int max, std::uint8_t* dest, int reg) {
  leading_tab();
  g_term.field_flag = false;
  g_term.typed_count = 0;
  (void)input_line(max, dest, reg);
  char_from_length();
}

void show_default(int max, const std::uint8_t* cur) {
  if (max > core::kWorkStringBytes - 1) max = core::kWorkStringBytes - 1;
  if (max < 0) max = 0;
  char text[core::kWorkStringBytes];
  core::hibit_to_str(cur, text, max + 1);
  const int n = static_cast<int>(std::strlen(text));
  set_typed(text, n);
  // Shown as a field: only what the input keeps (a value longer than the
  // field shows its first max characters).
  std::uint8_t* field = core::g_machine.scratch;
  if (core::str_to_hibit(text, field, n) == 0) field[0] = 0;
  core::out_string(reinterpret_cast<const char*>(field), 1, -1);
}

void edit_alpha_plain(int max, std::uint8_t* cur, int reg) {
  show_default(max, cur);
  (void)input_line(max, cur, reg);
  char_from_length();
}

void edit_alpha(int max, std::uint8_t* cur, int reg) {
  show_default(max, cur);
  const int shown = g_term.typed_count;
  const int key = key_get();
  if (page().status != 0) return;  // ESCAPE or CANCEL
  if (key == kCr || key == kLf) {
    page().char_col = page().length = static_cast<std::uint8_t>(shown + 1);
    page().status = 0;
    g_term.typed_count = 0;
    return;
  }
  if (key == kDel) {
    page().char_col = page().length = static_cast<std::uint8_t>(shown);
    io_reject();
    g_term.typed_count = 0;
  } else if (key == kBs) {
    if (shown > 0) {
      term_putc(kBs);
      term_putc(0xA0);
      term_putc(kBs);
      g_term.typed_count = shown - 1;
    }
  } else {
    io_erase_field();
    g_term.typed_count = 0;
    if (key >= 32 && key <= 126) {
      const char first = static_cast<char>(key);
      set_typed(&first, 1);
      term_putc(key);
    }
  }
  (void)input_line(max, cur, reg);
  char_from_length();
}

void enter_numeric(std::int64_t* value, std::string_view mask) {
  leading_tab();
  g_term.field_flag = false;
  g_term.typed_count = 0;
  input_number(mask, value);
  if (page().length == 0) page().char_col = 0;
}

void edit_numeric(std::int64_t* value, std::string_view mask) {
  const core::EditedText edited = core::edit_number_text(mask, *value);
  char typed[core::kEditTextMax + 1];
  int n = 0;
  for (int i = 0; i < edited.length; ++i)
    if (edited.text[i] != ' ') typed[n++] = edited.text[i];
  typed[n] = 0;
  set_typed(typed, n);
  leading_tab();
  core::out_string(typed, 0, -1);
  io_pad(edited.length);
  term_left(edited.length - n);
  input_number(mask, value);
  if (page().length == 0) page().char_col = 0;
}

}  // namespace interp::term
