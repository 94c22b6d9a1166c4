#include "interp/term/keyboard.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/convert.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/shutdown.h"
#include "interp/core/sys_io.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/term/adapter_hooks.h"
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

// The ring: bytes appended at head, taken oldest first.
struct TypeAhead {
  unsigned char bytes[kTypeAheadBytes] = {};
  std::size_t head = 0;
  std::size_t count = 0;
};
TypeAhead g_ring;
static_assert((kTypeAheadBytes & (kTypeAheadBytes - 1)) == 0, "the ring wraps by mask");

int g_pushback = -1;          // a byte read ahead by kbd_poll, -1 none
bool g_server_reported = false;

const char* g_key_strings[kKeyStrings] = {};

// Single t630 codes of the cursor and edit keys (up, down, left, right,
// home, end, insert, delete, page up, page down).
constexpr unsigned char kCursorCodes[10] = {11, 10, 8, 12, 29, 28, 25, 127, 26, 31};
// The same keys as a t630 keyboard sends them: SOH, a key byte, ETB.
constexpr unsigned char kEditorSequences[10][3] = {
    {1, '8', 23}, {1, ':', 23}, {1, '9', 23}, {1, ';', 23}, {1, '3', 23},
    {1, '6', 23}, {1, '2', 23}, {1, '5', 23}, {1, '4', 23}, {1, '7', 23}};

int ring_take() {
  const std::size_t oldest = (g_ring.head - g_ring.count + kTypeAheadBytes) & (kTypeAheadBytes - 1);
  --g_ring.count;
  return g_ring.bytes[oldest];
}

void idle_alarm(int) {
  if (core::g_ilmon_loaded != 0) return;
  g_term.idle_flag = 1;
  core::g_idle_lock_request = 1;
}

// OMT_PFKTIME in tenths of a second (default 1; 0 keeps the mode as it is).
int pfk_time() {
  const char* t = std::getenv("OMT_PFKTIME");
  if (t == nullptr || *t == 0) return 1;
  const int v = std::atoi(t);
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

[[noreturn]] void read_failed(int fd, const char* text) {
  core::syserr(core::kModeReport, core::err::kTerminalRead, fd, text);
  core::shutdown_exit();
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

bool kbd_typeahead_put(unsigned char c) {
  if (g_ring.count == kTypeAheadBytes) {
    term_bell(1);
    return false;
  }
  g_ring.bytes[g_ring.head] = c;
  g_ring.head = (g_ring.head + 1) & (kTypeAheadBytes - 1);
  ++g_ring.count;
  return true;
}

bool kbd_typeahead_put(std::string_view bytes) {
  for (char c : bytes)
    if (!kbd_typeahead_put(static_cast<unsigned char>(c))) return false;
  return true;
}

int kbd_typeahead_count() { return static_cast<int>(g_ring.count); }

void kbd_set_key_strings(std::span<const char* const> strings) {
  for (int i = 0; i < kKeyStrings; ++i)
    g_key_strings[i] = i < static_cast<int>(strings.size()) ? strings[i] : nullptr;
}

int kbd_read_byte(int fd) {
  if (core::g_settings.server_mode && fd == port_fd_raw(kPortUser)) {
    if (g_server_reported) core::shutdown_exit();
    g_server_reported = true;
    core::il_error(core::err::kServerModeInput);
  }
  if (g_pushback >= 0) {
    const int c = g_pushback;
    g_pushback = -1;
    errno = 0;
    g_term.no_byte = 0;
    return c;
  }
  const int timeout = core::g_proc.idle_timeout_s;
  const bool timed = fd == 0 && core::g_ilmon_loaded == 0 && g_term.idle_flag == 0 && timeout >= 1;
  struct sigaction old {};
  if (timed) {
    core::g_idle_lock_request = 0;
    struct sigaction sa {};
    sa.sa_handler = idle_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGALRM, &sa, &old);
    ::alarm(static_cast<unsigned>(timeout));
  }
  unsigned char c = 0;
  ssize_t got;
  for (;;) {
    got = ::read(fd, &c, 1);
    if (got >= 0) break;
    if (errno != EINTR) {
      const int e = errno;
      if (timed) ::alarm(0);
      read_failed(fd, std::strerror(e));
    }
    if (core::g_proc.shutdown_pending != 0) core::shutdown_exit();
    if (core::g_broadcast_pending != 0) {
      core::ev_show_pending();
      // A message may have asked for the end.
      if (core::g_proc.shutdown_pending != 0) core::shutdown_exit();
      continue;
    }
    if (g_term.idle_flag != 0) {
      c = 4;  // the time-out reads as ^D
      got = 1;
      break;
    }
  }
  if (timed) {
    ::alarm(0);
    ::sigaction(SIGALRM, &old, nullptr);
  }
  if (got == 0 && port_read_mode(g_term.port) == kReadCooked) read_failed(fd, "assuming broken pipe");
  if (got == 0) {
    g_term.no_byte = 1;
    return kLf;
  }
  if (adapter_active() && port_keymap_active(g_term.port) && fd == 0) c = omt_input_map(c);
  g_term.no_byte = 0;
  return c;
}

int kbd_next_byte(int fd) { return g_ring.count > 0 ? ring_take() : kbd_read_byte(fd); }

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
  core::out_flush();
  if (adapter_active()) omt_refresh_screen();
  g_term.no_byte = 0;
  if (g_ring.count > 0) return ring_take();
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

void tty_read_raw(unsigned char* b) {
  const int fd = port_fd_raw(g_term.port);
  for (;;) {
    unsigned char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      if (core::g_proc.shutdown_pending != 0) core::shutdown_exit();
      continue;
    }
    // The terminal is gone: a prompt that waits for it would never end.
    if (got == 0) read_failed(fd, "assuming broken pipe");
    if (got < 0) read_failed(fd, std::strerror(errno));
    c &= 0x7F;
    if (c != 0) {
      *b = c;
      return;
    }
  }
}

int input_line(int max, std::uint8_t* dest, int reg) {
  // The line is built in the work string, which already holds the typed
  // count characters (the value EDIT shows, the text of a number).
  char* line = core::work_string();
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
        term_putc(8);
        term_putc(0xA0);
        term_putc(8);
      }
    } else if (k == kDel) {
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

int input_hidden(int max, char* buf) {
  const int fd = 0;
  termios saved{};
  const bool tty = core::tty_ioctl_get(fd, &saved) == 0;
  if (tty) {
    termios raw = saved;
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
        (void)core::rt_write(1, "*", 1);
      } else {
        term_bell(1);
      }
    } else if (b == 8) {
      if (n > 0) {
        --n;
        (void)core::rt_write(1, "\b \b", 3);
      }
    } else if (b == kDel) {
      n = 0;
    }
  }
  if (tty) (void)core::tty_ioctl_set(fd, &saved);
  buf[n] = 0;
  return n;
}

void input_number(std::string_view mask, std::int64_t* value) {
  int before = 0, after = 0, width = 0;
  bool point = false, sign = false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char m = mask[i];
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
    term_left(static_cast<int>(n));
    *value = parsed.value;
    io_field_reset();
    core::out_number_format(mask, parsed.value);
    page().length = static_cast<std::uint8_t>(length);
    return;
  }
}

int on_console() {
  char leds = 0;
  return ::ioctl(0, KDGETLED, &leds) == 0 ? 1 : 0;
}

}  // namespace interp::term

// ---- the interpreter core's entry points into keyboard input ----
namespace interp::core {

int kbd_poll() {
  if (term::g_pushback >= 0 || term::g_ring.count > 0) return 1;
  const int fd = term::port_fd_raw(term::g_term.port);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return 0;
  if ((flags & O_NONBLOCK) == 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  unsigned char c;
  const ssize_t got = rt_read(fd, &c, 1);
  if ((flags & O_NONBLOCK) == 0) (void)::fcntl(fd, F_SETFL, flags);
  if (got != 1) return 0;
  term::g_pushback = c;
  return 1;
}

void term_clear_typeahead() {
  term::g_pushback = -1;
  term::g_ring.count = 0;
}

void term_idle_lock() { term::kbd_idle_lock(); }

}  // namespace interp::core
