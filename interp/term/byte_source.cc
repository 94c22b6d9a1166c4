#include "interp/term/byte_source.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "interp/core/children.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/shutdown.h"
#include "interp/core/sys_io.h"
#include "interp/core/syserr.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "vurn/host/sys_io.h"

namespace interp::term {

namespace {

constexpr int kLf = 10;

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
WaitHook g_wait_hook = nullptr;

void idle_alarm(int) {
  if (core::g_ilmon_loaded != 0) return;
  g_term.idle_flag = 1;
  core::g_idle_lock_request = 1;
}

[[noreturn]] void read_failed(int fd, const char* text) {
  core::syserr(core::kModeReport, core::err::kTerminalRead, fd, text);
  core::shutdown_exit();
}

// A terminal of another process attached to the monitor that can no longer
// be read (closed, hung up) is the monitor's loss, not the program's: the
// monitor lets it go as a detach request does, and a stop on it ends.
// True when `fd` was that terminal.
bool monitor_terminal_lost(int fd) {
  if (!core::g_monitor_attached || port_same_fd(kPortUser, kPortMonitor) || fd != port_fd_raw(kPortMonitor))
    return false;
  core::ilmon_detach();
  core::g_ilmon_loaded = 0;
  return true;
}

// The wait hook's turn after a read was interrupted; true when it showed
// something.
bool while_waiting(bool show) { return g_wait_hook != nullptr && g_wait_hook(show); }

// A stop, an ended child or a message waits for the wait hook.
bool work_pending() {
  return core::g_proc.shutdown_pending != 0 || core::g_child_ended != 0 || core::g_broadcast_pending != 0;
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

int kbd_typeahead_take() {
  if (g_ring.count == 0) return -1;
  const std::size_t oldest = (g_ring.head - g_ring.count + kTypeAheadBytes) & (kTypeAheadBytes - 1);
  --g_ring.count;
  return g_ring.bytes[oldest];
}

void kbd_set_wait_hook(WaitHook hook) { g_wait_hook = hook; }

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
    // What a signal asked for before the read began is done now: the read
    // returns only for a signal that comes while it waits.
    if (work_pending()) (void)while_waiting(true);
    if (core::ilmon_stop_requested()) {
      c = kLf;
      got = 1;
      break;
    }
    got = ::read(fd, &c, 1);
    if (got == 0 && port_read_mode(g_term.port) == kReadCooked && monitor_terminal_lost(fd)) continue;
    if (got >= 0) break;
    if (errno != EINTR) {
      const int e = errno;
      if (monitor_terminal_lost(fd)) continue;
      if (timed) ::alarm(0);
      read_failed(fd, std::strerror(e));
    }
    const bool showed = while_waiting(true);
    // A monitor that waits to stop (attached meanwhile) ends the read: the
    // stop comes before the next instruction.
    if (core::ilmon_stop_requested()) {
      c = kLf;
      got = 1;
      break;
    }
    if (showed) continue;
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

int kbd_next_byte(int fd) { return g_ring.count > 0 ? kbd_typeahead_take() : kbd_read_byte(fd); }

void tty_read_raw(unsigned char* b) {
  const int fd = port_fd_raw(g_term.port);
  for (;;) {
    unsigned char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      (void)while_waiting(false);
      continue;
    }
    // The terminal is gone: a prompt that waits for it would never end.
    if (got <= 0 && monitor_terminal_lost(fd)) {
      *b = kLf;
      return;
    }
    if (got == 0) read_failed(fd, "assuming broken pipe");
    if (got < 0) read_failed(fd, std::strerror(errno));
    c &= 0x7F;
    if (c != 0) {
      *b = c;
      return;
    }
  }
}

int on_console() {
  char leds = 0;
  return ::ioctl(0, KDGETLED, &leds) == 0 ? 1 : 0;
}

// ---- the core's keyboard calls (its terminal port, interp/core/term_port.h) ----
using namespace core;

int kbd_poll() {
  if (term::g_pushback >= 0 || term::g_ring.count > 0) return 1;
  const int fd = term::port_fd_raw(term::g_term.port);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return 0;
  if ((flags & O_NONBLOCK) == 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  unsigned char c;
  const ssize_t got = vurn::sys_read_some(fd, &c, 1);
  if ((flags & O_NONBLOCK) == 0) (void)::fcntl(fd, F_SETFL, flags);
  if (got != 1) return 0;
  term::g_pushback = c;
  return 1;
}

void term_clear_typeahead() {
  term::g_pushback = -1;
  term::g_ring.count = 0;
}

}  // namespace interp::term
