#include "interp/statements/broadcasts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/term_port.h"
#include "interp/data/ttyname.h"
#include "interp/data/usernum_client.h"
#include "interp/data/usertable.h"
#include "interp/statements/messages.h"
#include "interp/term/output.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_proc.h"

namespace interp::statements {

using namespace core;

using vurn::MessageKind;
using vurn::process_message;

namespace {

// ---- state ----

// The broadcast queue: a ring of ten texts in fixed storage. Changed only
// outside the signal handler (the handler sets flags alone), so it needs no
// signal holding.
struct BroadcastQueue {
  char texts[kBroadcastQueueMax][kBroadcastTextMax + 1] = {};
  int head = 0;   // oldest
  int count = 0;
};
BroadcastQueue g_queue;

// 1 from the start of a display until the text is finished.
int g_display_state = 0;

// Host broadcasts off: the terminal's utmp slot and line (0: on).
int g_bc_off_slot = 0;
char g_bc_line[sizeof(utmp{}.ut_line) + 1] = {};

EventHooks g_hooks;

// ---- the broadcast-control command ----

// Runs "<root>/bin/hushcast -s<slot> -d<line>" on an argument vector; its
// exit status, 8 when it could not be run or did not exit.
int run_hushcast(int slot, const char* line) {
  const std::string path = g_proc.root + "/bin/hushcast";
  const std::string s = "-s" + std::to_string(slot);
  const std::string d = std::string("-d") + line;
  sigset_t hold, saved;
  sigemptyset(&hold);
  sigaddset(&hold, SIGCHLD);
  sigprocmask(SIG_BLOCK, &hold, &saved);
  const pid_t child = ::fork();
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    const char* argv[] = {path.c_str(), s.c_str(), d.c_str(), nullptr};
    ::execv(path.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = -1;
  if (child > 0 && vurn::sys_waitpid(child, &status, 0) != child) status = -1;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (child < 0 || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) return 8;
  return WEXITSTATUS(status);
}

// The line of utmp record `slot`; false when there is none.
bool utmp_line(int slot, char* line, std::size_t size) {
  const int fd = ::open("/var/run/utmp", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  utmp record{};
  bool found = false;
  for (int i = 0; i <= slot; ++i) {
    if (vurn::sys_read_some(fd, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) break;
    if (i == slot) found = true;
  }
  ::close(fd);
  if (!found) return false;
  std::size_t n = 0;
  for (; n + 1 < size && n < sizeof record.ut_line && record.ut_line[n] != 0; ++n) line[n] = record.ut_line[n];
  line[n] = 0;
  return true;
}

}  // namespace

EventHooks& event_hooks() { return g_hooks; }

// ---- receiving ----

void ev_receive_broadcast(const process_message& m) {
  if (g_bc_off_slot != 0) return;
  if (g_hooks.has_status_line != nullptr && !g_hooks.has_status_line()) return;
  char text[kBroadcastTextMax + 1];
  std::size_t n = 0;
  for (; n < kBroadcastTextMax && m.data[n] != 0; ++n) {
    // A peer's text goes to the terminal: a control byte would start a
    // sequence of its own or end the status line early.
    const std::uint8_t c = m.data[n] & 0x7F;
    text[n] = c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
  }
  text[n] = 0;
  ev_queue_broadcast(text);
}

// ---- broadcast queue ----

int broadcast_queue_count() { return g_queue.count; }

const char* broadcast_queue_oldest() { return g_queue.count == 0 ? nullptr : g_queue.texts[g_queue.head]; }

void ev_queue_broadcast(const char* text) {
  if (g_queue.count == kBroadcastQueueMax) {
    g_queue.head = (g_queue.head + 1) % kBroadcastQueueMax;
    --g_queue.count;
  }
  char* slot = g_queue.texts[(g_queue.head + g_queue.count) % kBroadcastQueueMax];
  std::strncpy(slot, text, kBroadcastTextMax);
  slot[kBroadcastTextMax] = 0;
  ++g_queue.count;
  set_attention(g_broadcast_pending);
}

namespace {
void broadcast_queue_drop_oldest() {
  if (g_queue.count == 0) return;
  g_queue.head = (g_queue.head + 1) % kBroadcastQueueMax;
  --g_queue.count;
}
}  // namespace

void broadcast_queue_clear() {
  g_queue.head = g_queue.count = 0;
  g_display_state = 0;
}

// ---- showing broadcasts ----

void ev_show_status_line(const char* text, bool bell) {
  if (bell) term::term_bell(3);
  term::term_sequence("d");
  for (const char* c = text; *c != 0; ++c) term::term_putc(static_cast<unsigned char>(*c));
  term::term_putc(0x1D);
  term::term_sequence("b");
  out_flush();
}

void term_reset() {
  if (g_hooks.status_line_off != nullptr) {
    g_hooks.status_line_off();
    return;
  }
  term::term_sequence("c");
  out_flush();
}

void ev_show_pending() {
  // Cleared first: a message arriving from here on sets it again.
  g_broadcast_pending = 0;
  if (messages_arrived()) ev_drain_queue();
  if (g_queue.count == 0) return;
  // While a document crosses the line the texts wait in the queue; the
  // machine sets the pending flag again when it clears its transfer flag.
  if (g_hooks.transfer_mode != nullptr && g_hooks.transfer_mode()) return;
  set_attention(g_broadcast_pending);  // texts wait until the terminal is idle
  if (!term::out_idle()) return;
  // A text left on display by an earlier call is finished first.
  bool finishing = g_display_state == 1;
  g_display_state = 1;
  for (;;) {
    if (!finishing) {
      if (messages_arrived()) ev_drain_queue();
      const char* text = broadcast_queue_oldest();
      if (text == nullptr) {
        g_broadcast_pending = 0;
        g_display_state = 0;
        return;
      }
      ev_show_status_line(text, true);
      broadcast_queue_drop_oldest();
    }
    finishing = false;
    const int delay = g_proc.broadcast_delay;
    if (delay >= 1) {
      sleep_full(delay);
    } else if (delay < 0) {
      if (g_queue.count == 0) g_broadcast_pending = 0;
      return;  // the text stays
    } else {
      if (g_proc.callunix_child != 0) return;
      term_clear_typeahead();
      (void)::tcflush(0, TCIFLUSH);
      wait_return_key();
    }
    term_reset();
    g_display_state = 0;
    if (g_proc.shutdown_pending != 0) return;
  }
}

// ---- sending ----

int user_broadcast(int n, const std::uint8_t* text) {
  process_message m;
  m.kind = static_cast<std::int32_t>(MessageKind::kBroadcast);
  for (std::size_t i = 0; i < kBroadcastTextMax; ++i) {
    m.data[i] = text[i] & 0x7F;
    if ((text[i] & 0x80) == 0) break;
  }
  m.data[kBroadcastTextMax] = 0;
  if (usertable_attach() != 0) return -3;
  struct Detach {
    ~Detach() { usertable_detach(); }
  } detach;
  vurn::user_entry e{};
  if (n == 255) {
    for (int i = 0; (i = usertable_get(2, &e, i)) >= 0; ++i) {
      // An entry whose process is gone is skipped, and so is one that names
      // a process that is no interpreter (the table is the group's).
      if (e.kind != 1 || e.pid <= 1 || ::kill(e.pid, 0) != 0 || !runs_this_program(e.pid)) continue;
      process_message copy = m;
      (void)msg_send_retry(e.pid, copy);
    }
    return 0;
  }
  const int r = usertable_get(1, &e, n);
  if (r != 0) return r;
  if (e.kind != 1) return 0;
  if (e.pid <= 1 || ::kill(e.pid, 0) != 0 || !runs_this_program(e.pid)) return -3;
  return msg_send_retry(e.pid, m) == 0 ? 0 : -3;
}

int bc_control(int on) {
  int result = 0;
  if (on == 0) {
    if (g_bc_off_slot != 0) return 0;
    const int slot = v_ttyslot();
    if (slot <= 0) return 0;  // no slot: broadcasts stay on
    g_bc_off_slot = slot;
    if (!utmp_line(slot, g_bc_line, sizeof g_bc_line)) return 0;  // counts as off until restored
    result = run_hushcast(0, g_bc_line);
    if (result != 0) g_bc_off_slot = 0;
    return result;
  }
  if (g_bc_off_slot == 0) return 0;
  result = run_hushcast(g_bc_off_slot, g_bc_line);
  if (result == 0) g_bc_off_slot = 0;
  return result;
}

void bc_control_restore() { (void)bc_control(1); }

}  // namespace interp::statements
