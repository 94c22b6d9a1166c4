#include "interp/term/output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/shutdown.h"
#include "interp/core/sys_io.h"
#include "interp/core/syserr.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/byte_source.h"
#include "interp/term/keyboard.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

namespace interp::term {

using core::page;

TermState g_term;
OutBuffer screen_out_buffer;

bool adapter_active() { return core::g_settings.emulation; }

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBs = 0x08;
constexpr unsigned char kHt = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kVt = 0x0B;
constexpr unsigned char kFf = 0x0C;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kBel = 0x07;

bool on_printer() { return g_term.port == kPortPrinter; }

void put_n(unsigned char c, int n) {
  for (int i = 0; i < n; ++i) term_putc(c);
}

// A write error on the user terminal ends the session once, as a hang-up
// does; the output of the rest of the session is dropped.
bool g_user_terminal_failed = false;

void write_all(int fd, const unsigned char* data, std::size_t count) {
  if (g_user_terminal_failed && fd == port_fd(1)) return;
  sigset_t hold, old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGUSR1);
  sigaddset(&hold, SIGCHLD);
  sigprocmask(SIG_BLOCK, &hold, &old);
  // A short or interrupted write continues where it stopped.
  while (count > 0) {
    const ssize_t put = ::write(fd, data, count);
    if (put > 0) {
      data += put;
      count -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      if (fd == port_fd(1) && !g_user_terminal_failed) {
        g_user_terminal_failed = true;
        core::request_stop();
      }
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// What comes after the process (the shell's prompt) starts on a fresh line
// below everything the program drew, wherever its end left the cursor: an
// ESC or an error inside a field leaves it above rows drawn before. A
// cursor already at the start of a row below them stays.
void end_on_fresh_line() {
  if (core::g_settings.plain_output) return;  // the screen goes out as text
  int row = 0;
  int col = 0;
  omt_cursor(&row, &col);
  const int last = omt_last_drawn_row();
  if (col == 0 && row > last) return;
  if (last > row) term_cursor(last, 0);
  nl(1);
}

void feed_7bit(const unsigned char* data, std::size_t count) {
  unsigned char piece[256];
  while (count > 0) {
    const std::size_t n = count < sizeof piece ? count : sizeof piece;
    for (std::size_t i = 0; i < n; ++i) piece[i] = data[i] & 0x7F;
    omt_feed(piece, n);
    data += n;
    count -= n;
  }
}

// One step of a counted move: direction digit for the adapter, letter for a
// native terminal.
void counted_move(int n, char digit, char letter) {
  if (n <= 0) return;
  if (!adapter_active()) {
    for (int i = 0; i < n; ++i) term_sequence(std::string_view(&letter, 1));
    return;
  }
  const char piece[] = {'$', digit, static_cast<char>(80 + 32)};
  for (; n > 80; n -= 80) term_sequence({piece, 3});
  const char last[] = {'$', digit, static_cast<char>(n + 32)};
  term_sequence({last, 3});
}

struct ModelRow {
  char name[20];
  std::uint32_t code;
};
constexpr std::array<ModelRow, 11> kModelTable{{
    {"t510", 4}, {"t511", 4}, {"t531", 4}, {"t610", 12}, {"t611", 4}, {"t630", 0},
    {"t631", 0}, {"t640", 1}, {"t642", 3}, {"t642s", 3}, {"", kModelAdapter},
}};

}  // namespace

void mputchar(int c) {
  if (screen_out_buffer.start == nullptr) {
    screen_out_buffer.start = static_cast<unsigned char*>(std::malloc(kOutBufferBytes));
    if (screen_out_buffer.start == nullptr) return;  // nothing can be shown
  }
  screen_out_buffer.start[screen_out_buffer.fill++] = static_cast<unsigned char>(c);
  if (screen_out_buffer.fill == kOutBufferBytes || c == 0x0A || c == 0x8A) out_flush();
}

void term_putc(int c) { mputchar(on_printer() ? (c & 0x7F) : (c | 0x80)); }

bool out_idle() {
  return !g_term.slave_print && g_term.port == kPortUser && !g_term.spool_prompt &&
         screen_out_buffer.fill == 0 && omt_normal_state();
}

std::uint32_t term_model() {
  const char* name = std::getenv("OMT_TERM");
  if (name == nullptr || *name == 0) name = std::getenv("TERM");
  if (name == nullptr || *name == 0) name = "t630";
  for (const ModelRow& row : kModelTable)
    if (row.name[0] == 0 || std::strcmp(row.name, name) == 0) return row.code;
  return kModelAdapter;
}

void term_sequence(std::string_view text) {
  term_putc(kEsc);
  for (char c : text) term_putc(static_cast<unsigned char>(c));
}

void out_char_repeat(int c, int n) {
  for (int i = 0; i < n; ++i) {
    if (c < 0x80) term_putc(kEsc);
    term_putc(c);
  }
  out_flush();
}

void io_field_reset() {
  g_term.field_flag = true;
  page().char_col = 255;
}

void io_back() {
  if (page().char_col < 255) term_left(page().char_col);
  io_field_reset();
}

void io_erase_field() {
  if (page().char_col < 255) {
    for (int i = 0; i < page().char_col; ++i) {
      term_putc(kBs);
      term_putc(' ');
      term_putc(kBs);
    }
  }
  io_field_reset();
}

void io_reject() {
  term_bell(1);
  io_erase_field();
}

void io_pad(int col) {
  term_spaces(col - page().char_col);
  io_field_reset();
}

void term_cr(int n) {
  for (int i = 0; i < n; ++i) {
    if ((g_term.model & kModelColumnCr) != 0 && !on_printer())
      term_sequence("Y ");
    else
      term_putc(kCr);
    if (!on_printer()) out_flush();
  }
}

void nl(int n) {
  for (int i = 0; i < n; ++i) {
    term_cr(1);
    term_putc(kLf);
  }
}

void term_mark_lines(int n) {
  for (int i = 0; i < (n < 1 ? 1 : n); ++i) {
    term_attr(0);
    term_cr(1);
    term_down(1);
    term_attr(6);
  }
}

void clear(int n) {
  for (int i = 0; i < n; ++i) {
    if (on_printer()) {
      term_putc(kVt);
      continue;
    }
    term_sequence("J");
    term_pad(48);
  }
}

void term_clear_screen(int n) {
  for (int i = 0; i < n; ++i) {
    if (on_printer()) {
      term_putc(kFf);
      continue;
    }
    std::fflush(stdout);
    term_sequence("K");
    out_flush();
  }
}

void term_up(int n) { counted_move(n, '4', 'A'); }
void term_down(int n) {
  if (on_printer()) {
    put_n(kLf, n);
    return;
  }
  counted_move(n, '5', 'B');
}
void term_right(int n) { counted_move(n, '7', 'C'); }
void term_left(int n) { counted_move(n, '6', 'D'); }
void term_tab(int n) { put_n(kHt, n); }

void term_keyboard_lock() {
  if (adapter_active()) {
    omt_keyboard_lock(true);
  } else {
    term_sequence("(");
    out_flush();
  }
  g_term.keyboard_locked = true;
}

void term_keyboard_unlock() {
  if (adapter_active()) {
    omt_keyboard_lock(false);
  } else {
    term_sequence(")");
    out_flush();
  }
  g_term.keyboard_locked = false;
}

void term_rubout(int n) {
  for (int i = 0; i < n; ++i) {
    term_putc(kBs);
    term_putc(' ');
    term_putc(kBs);
  }
}

void term_home() { term_sequence("H"); }

void term_bell(int n) {
  for (int i = 0; i < n; ++i) {
    term_putc(kBel);
    out_flush();
  }
  if (n > 0) core::stmt_delay(20);
}

namespace {
void repeat_padded(int n, const char* seq) {
  for (int i = 0; i < n; ++i) {
    term_sequence(seq);
    term_pad(10);
  }
}
}  // namespace

void term_insert_line(int n) { repeat_padded(n, "L"); }
void term_delete_line(int n) { repeat_padded(n, "M"); }
void term_insert_char(int n) { repeat_padded(n, "N"); }
void term_delete_char(int n) { repeat_padded(n, "O"); }
void term_tab_set() { term_sequence("1"); }
void term_shift_out() { term_putc(0x0E); }
void term_shift_in() { term_putc(0x0F); }
void term_tab_clear_all() { term_sequence("3"); }

namespace {

// Asks a native terminal for its cursor: ESC Z, answered by two keys.
void term_cursor_pos(int* row, int* col) {
  term_sequence("Z");
  *row = mgetchar() - 32;
  *col = mgetchar() - 32;
}

}  // namespace

void term_cursor(int row, int col) {
  if (row != -1 || col != -1) {
    if (row != -1) {
      term_sequence("X");
      term_putc(row + 32);
    }
    if (col != -1) {
      term_sequence("Y");
      term_putc(col + 32);
    }
    io_field_reset();
    out_flush();
    return;
  }
  int r = 0, c = 0;
  if (adapter_active()) {
    out_flush();
    omt_cursor(&r, &c);
  } else {
    term_keyboard_lock();
    core::stmt_delay(20);
    (void)core::tty_ioctl_flush_input(port_fd(g_term.port));
    term_clear_typeahead();
    term_cursor_pos(&r, &c);
    term_keyboard_unlock();
  }
  std::uint8_t* z = core::buf_current(core::Buffer::kZ);
  // Z may point anywhere its 16-bit slot reaches: never past the partition.
  if (!core::addr_in_machine(z, 2)) core::il_error(core::err::kBufferOverflow);
  z[0] = static_cast<std::uint8_t>(r);
  z[1] = static_cast<std::uint8_t>(c);
  io_field_reset();
  out_flush();
}

void term_attr(int a) {
  term_sequence("!");
  term_putc(a);
  out_flush();
}

void term_spaces(int n) { put_n(' ', n); }
void term_formfeed(int n) { put_n(kFf, n); }
void term_linefeed(int n) { put_n(kLf, n); }
void term_vertical_tab(int n) { put_n(kVt, n); }

void term_pad(int hundredths) {
  if ((g_term.model & kModelPadding) == 0) return;
  out_flush();
  core::stmt_delay(hundredths);
}

namespace {

using Control = void (*)(int n);
// A control without a count of its own is repeated n times.
template <void (*F)()>
void each(int n) {
  for (int i = 0; i < n; ++i) F();
}
// DEVICE ON and OFF switch the printer port (slave_print.cc).
void device_on() { dev_slave_print_on(); }
void device_off() { dev_slave_print_off(); }
void cursor_at() { term_cursor(-1, -1); }

// The display controls by code; nullptr: no display control.
constexpr std::array<Control, 30> kControls{{
    /* 0 NL */ &nl,
    /* 1 CR */ &term_cr,
    /* 2 CRD */ &term_mark_lines,
    /* 3 NL */ &nl,
    /* 4 CLEAR */ &clear,
    /* 5 RESET */ &term_clear_screen,
    /* 6 DOWN */ &term_down,
    /* 7 UP */ &term_up,
    /* 8 TAB */ &term_tab,
    /* 9 LEFT */ &term_left,
    /* 10 RIGHT */ &term_right,
    /* 11 KLOCK */ &each<term_keyboard_lock>,
    /* 12 KFREE */ &each<term_keyboard_unlock>,
    /* 13 BACKSPACE */ &term_rubout,
    /* 14 DEVICE ON */ &each<device_on>,
    /* 15 DEVICE OFF */ &each<device_off>,
    /* 16 HOME */ &each<term_home>,
    /* 17 BELL */ &term_bell,
    /* 18 LINE INSERT */ &term_insert_line,
    /* 19 LINE DELETE */ &term_delete_line,
    /* 20 CHAR INSERT */ &term_insert_char,
    /* 21 CHAR DELETE */ &term_delete_char,
    /* 22 TAB SET */ &each<term_tab_set>,
    /* 23 GRAPH ON */ &each<term_shift_out>,
    /* 24 GRAPH OFF */ &each<term_shift_in>,
    /* 25 */ nullptr,
    /* 26 */ nullptr,
    /* 27 */ nullptr,
    /* 28 TAB CANCEL */ &each<term_tab_clear_all>,
    /* 29 CURSOR AT */ &each<cursor_at>,
}};

}  // namespace

bool display_control(int code, int n) {
  if (code < 0 || code >= static_cast<int>(kControls.size()) || kControls[code] == nullptr)
    return false;
  kControls[code](n);
  return true;
}

void il_display_control(int code, int n) {
  if (display_control(code, n)) return;
  for (int i = 0; i < n; ++i) core::il_error(core::err::kInvalidDisplaySequence, code);
}

// ---- screen output the core calls through its terminal port ----
using namespace core;

void out_flush() {
  if (screen_out_buffer.fill == 0) return;
  const int fd = term::port_fd(g_term.port + 1);
  const std::size_t count = screen_out_buffer.fill;
  const unsigned char* bytes = screen_out_buffer.start;
  screen_out_buffer.fill = 0;  // the bytes stay readable until overwritten
  if (term::adapter_active() && fd == 1 && g_term.raw_output == 0) {
    term::feed_7bit(bytes, count);
    term::omt_update_screen();
    return;
  }
  // Without a terminal the model alone takes the screen (written as text).
  if (!(g_settings.plain_output && fd == 1 && g_term.raw_output == 0)) term::write_all(fd, bytes, count);
  if (fd == 1 && g_term.raw_output == 0 && !g_term.slave_print && g_term.idle_flag == 0)
    term::feed_7bit(bytes, count);
}

void out_string(const char* s, int mode, int reg) {
  int count = 0;
  if (mode == 1) {
    if (!g_term.field_flag && !term::on_printer()) term::term_tab(1);
    for (;; ++count) {
      const auto c = static_cast<unsigned char>(s[count]);
      if ((c & 0x80) == 0) {
        if (c != 0) {
          term::term_putc(c);
          ++count;
        }
        break;
      }
      term::term_putc(c & 0x7F);
    }
    page().char_col = static_cast<std::uint8_t>(count);
    g_term.field_flag = false;
    if (reg != -1) ptr_skip_fields(reg, 1);
  } else {
    for (; s[count] != 0; ++count) term::term_putc(static_cast<unsigned char>(s[count]));
    if (mode == 0) page().char_col = static_cast<std::uint8_t>(count);
  }
  if (!term::on_printer()) out_flush();
}

void term_write_string(const char* text) {
  for (; *text != 0; ++text) term::term_putc(static_cast<unsigned char>(*text));
}

void term_cursor_at(int row, int col) { term::term_cursor(row, col); }
void term_erase_to_eol() { term::term_sequence("I"); }

void term_keyboard_unlock_if_locked() {
  if (g_term.keyboard_locked) term::term_keyboard_unlock();
}

void term_refresh_adapter() {
  if (term::adapter_active()) {
    out_flush();
    term::omt_refresh_screen();
  }
}

void term_shutdown_reset(bool capslock) {
  term::end_on_fresh_line();
  if (capslock) term::term_sequence("[?60l");
  term::term_sequence("c");  // the terminal's reset: its status line goes too
  out_flush();
}

}  // namespace interp::term
