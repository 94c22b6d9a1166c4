/*
 * Reads text and numbers from the keyboard into program fields, either from empty or starting from
 * a shown value. The line grows in the shared work string, and g_term.typed_count says how many of
 * its characters are already there, so a caller sets both before input_line takes over. Numeric
 * input runs input_line into the scratch area, checks the text against a mask and asks again until
 * it fits. Hidden input stands apart: it reads raw bytes into its caller's buffer and shows stars.
 */
#include "interp/term/field_input.h"

#include <termios.h>

#include <cctype>
#include <cstring>
#include <string>

#include "interp/core/convert.h"
#include "interp/core/machine.h"
#include "interp/core/sys_io.h"
#include "interp/term/byte_source.h"
#include "interp/term/keyboard.h"
#include "interp/term/line_editor.h"
#include "interp/term/output.h"
#include "interp/term/term_state.h"
#include "vurn/host/sys_io.h"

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

// Belongs after input_line, when LENGTH describes the field just stored.
void char_from_length() { page().char_col = page().length; }

// The line work string holds text; typed count := its length.
void set_typed(const char* text, int n) {
  char* line = core::work_string();
  if (n > core::kWorkStringBytes - 1) n = core::kWorkStringBytes - 1;
  // The copy may overlap, so text is allowed to lie inside the work string itself.
  std::memmove(line, text, static_cast<std::size_t>(n));
  line[n] = 0;
  g_term.typed_count = n;
}

}  // namespace

int input_line(int max, std::uint8_t* dest, int reg) {
  // The line is built in the work string, which already holds the typed
  // count characters (the value EDIT shows, the text of a number).
  char* line = core::work_string();
  // One byte of the work string is kept for the closing NUL.
  if (max > core::kWorkStringBytes - 1) max = core::kWorkStringBytes - 1;
  if (max < 0) max = 0;
  int n = g_term.typed_count;
  if (n > max) n = max;
  if (n < 0) n = 0;
  if (g_term.line_editor_loaded) {
    ed_read_line(line, max, n);
    g_term.typed_count = 0;
    core::buf_store_string(dest, reg, reinterpret_cast<const std::uint8_t*>(line), -1, 0);
    g_term.field_flag = false;
    return page().length;
  }
  for (;;) {
    // Kept current before each key read, so code that looks at the count during the wait sees the
    // line as it stands.
    g_term.typed_count = n;
    const int k = key_get();
    if (k == kCr || k == kLf) break;
    if (k >= 32 && k <= 126) {
      if (n < max) {
        line[n++] = static_cast<char>(k);
        term_putc(k);
      } else {
        term_bell(1);
      }
    } else if (k == 8) {
      if (n > 0) {
        --n;
        // 0xA0 is a blank with bit 7 set: step back, overwrite the character, step back again.
        term_putc(8);
        term_putc(0xA0);
        term_putc(8);
      }
    } else if (k == kDel) {
      // DEL drops the whole line but not the input: the count goes to LENGTH and the column before
      // the reject, then typing starts over from nothing.
      page().char_col = page().length = static_cast<std::uint8_t>(n);
      io_reject();
      n = 0;
    }
  }
  line[n] = 0;
  g_term.typed_count = 0;
  core::buf_store_string(dest, reg, reinterpret_cast<const std::uint8_t*>(line), -1, 0);
  g_term.field_flag = false;
  return page().length;
}

// buf needs max + 1 bytes, as the NUL is stored after up to max characters. When descriptor 0 is
// no terminal, the mode changes are skipped and the bytes are read as they come.
int input_hidden(int max, char* buf) {
  const int fd = 0;
  termios saved{};
  const bool tty = core::tty_ioctl_get(fd, &saved) == 0;
  if (tty) {
    termios raw = saved;
    // Clearing the local flags turns off echo and line buffering, so each key arrives at once and
    // only the star is seen.
    raw.c_iflag = raw.c_oflag = raw.c_lflag = 0;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 1;
    (void)core::tty_ioctl_set(fd, &raw);
  }
  int n = 0;
  for (;;) {
    unsigned char b;
    tty_read_raw(&b);
    if (b == kCr || b == kLf) break;
    if (b >= 32 && b <= 126) {
      if (n < max) {
        buf[n++] = static_cast<char>(b);
        (void)vurn::sys_write_stream(1, "*", 1);
      } else {
        term_bell(1);
      }
    } else if (b == 8) {
      if (n > 0) {
        --n;
        (void)vurn::sys_write_stream(1, "\b \b", 3);
      }
    } else if (b == kDel) {
      n = 0;
    }
  }
  if (tty) (void)core::tty_ioctl_set(fd, &saved);
  buf[n] = 0;
  return n;
}

// Changes *value only once a text is accepted; an empty line counts as 0.
void input_number(std::string_view mask, std::int64_t* value) {
  int before = 0, after = 0, width = 0;
  bool point = false, sign = false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char m = mask[i];
    // A count has one or two digits. The mask "-12.2" gives a sign, 12 places before the point, 2
    // after it, and a width of 1 + 12 + 1 + 2 = 16.
    if (std::isdigit(static_cast<unsigned char>(m))) {
      int count = m - '0';
      if (i + 1 < mask.size() && std::isdigit(static_cast<unsigned char>(mask[i + 1])))
        count = count * 10 + (mask[++i] - '0');
      (point ? after : before) += count;
      width += count;
    } else if (m == '.') {
      point = true;
      ++width;
    } else if (m == '-') {
      sign = true;
      ++width;
    }
  }
  page().char_col = static_cast<std::uint8_t>(width);
  const char decimal = core::machine_decimal_char();
  std::uint8_t* text = core::g_machine.scratch;
  for (;;) {
    const int length = input_line(width, text, -1);
    char typed[257] = {};
    core::hibit_to_str(text, typed, sizeof typed);
    const std::size_t n = std::strlen(typed);
    bool ok = true;
    int digits_before = 0, digits_after = 0;
    bool seen_point = false;
    // The mask writes its point as '.', but the typed one must be the machine's decimal character,
    // and only once. Blanks pass here, and a minus does if the mask has one; parse_text judges
    // their place.
    for (std::size_t i = 0; i < n && ok; ++i) {
      const char c = typed[i];
      if (c == decimal && point && !seen_point) {
        seen_point = true;
      } else if (c >= '0' && c <= '9') {
        ++(seen_point ? digits_after : digits_before);
      } else if (c == ' ' || (c == '-' && sign)) {
      } else {
        ok = false;
      }
    }
    // With two places after the point, 1.234 is refused here, before any conversion.
    ok = ok && digits_before <= before && digits_after <= after;
    core::ParsedNumber parsed{};
    if (ok) {
      const std::string t = n == 0 ? std::string("0") : std::string(typed);
      parsed = core::parse_text(mask, {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()},
                                decimal);
      ok = parsed.ok;
    }
    if (!ok) {
      page().char_col = page().length;
      io_reject();
      page().length = 0;
      g_term.typed_count = 0;
      continue;
    }
    if (n == 0) {
      *value = 0;
      return;
    }
    // Back to the start of the typed text, so that the formatted number is written over it.
    term_left(static_cast<int>(n));
    *value = parsed.value;
    io_field_reset();
    core::out_number_format(mask, parsed.value);
    // Set again after the formatted output, so LENGTH still counts what was typed.
    page().length = static_cast<std::uint8_t>(length);
    return;
  }
}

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
  // When nothing was converted, the zero keeps old scratch contents from being shown.
  if (core::str_to_hibit(text, field, n) == 0) field[0] = 0;
  out_string(reinterpret_cast<const char*>(field), 1, -1);
}

// The shown value counts as already typed: new keys are added at its end, and Return alone stores
// it again.
void edit_alpha_plain(int max, std::uint8_t* cur, int reg) {
  show_default(max, cur);
  (void)input_line(max, cur, reg);
  char_from_length();
}

// The first key decides what becomes of the shown value: Return keeps it, backspace shortens it,
// DEL rejects it, and other keys replace it.
void edit_alpha(int max, std::uint8_t* cur, int reg) {
  show_default(max, cur);
  const int shown = g_term.typed_count;
  const int key = key_get();
  if (page().status != 0) return;  // ESCAPE or CANCEL
  if (key == kCr || key == kLf) {
    // The field itself is not written; for a shown "ABC" LENGTH becomes 3 + 1 = 4.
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
      // The work string still holds the value, so lowering the count is enough to drop its last
      // character.
      g_term.typed_count = shown - 1;
    }
  } else {
    io_erase_field();
    g_term.typed_count = 0;
    // A printable key becomes the first character of the new text; another key just leaves the
    // field empty.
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

// The blanks of the edited text are dropped so that the work string holds only what a user could
// have typed.
void edit_numeric(std::int64_t* value, std::string_view mask) {
  const core::EditedText edited = core::edit_number_text(mask, *value);
  char typed[core::kEditTextMax + 1];
  int n = 0;
  for (int i = 0; i < edited.length; ++i)
    if (edited.text[i] != ' ') typed[n++] = edited.text[i];
  typed[n] = 0;
  set_typed(typed, n);
  leading_tab();
  out_string(typed, 0, -1);
  io_pad(edited.length);
  // The padding covers the full edited width; with "12.50" in a width of 8 the cursor goes back 8
  // - 5 = 3 places, to the end of the digits.
  term_left(edited.length - n);
  input_number(mask, value);
  if (page().length == 0) page().char_col = 0;
}

}  // namespace interp::term
