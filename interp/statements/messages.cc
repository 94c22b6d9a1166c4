#include "interp/statements/messages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/file_statements.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/shutdown.h"
#include "interp/core/syserr.h"
#include "interp/data/hold_usr1.h"
#include "interp/data/user_channel.h"
#include "interp/data/usernum_client.h"
#include "interp/data/usertable.h"
#include "interp/statements/broadcasts.h"
#include "vurn/host/restart.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_proc.h"

namespace interp::statements {

using namespace core;

using vurn::MessageKind;
using vurn::process_message;

volatile std::uint8_t g_trace_flags = 0;

namespace {

// ---- state ----

// Set by the SIGUSR1 handler; the drain clears it before it reads the queue,
// so a message that comes during a drain is drained again.
volatile std::sig_atomic_t g_messages_arrived = 0;
volatile std::sig_atomic_t g_signals_received = 0;

// The page answer awaited, and the private channel it comes on (that of the
// user of the process asked).
std::uint8_t* g_page_destination = nullptr;
int g_page_pid = 0;
int g_page_channel = -1;

// Standard error appended to a file by a DEBUG message.
bool g_stderr_redirected = false;

MessageHooks g_hooks;

// The one received message; the answer of kind 13 reuses it.
process_message g_received;

bool message_trace() { return (g_trace_flags & kTraceMessages) != 0; }

void trace(const char* text) {
  if (message_trace()) std::fprintf(stderr, "%s\n", text);
}

using interp::data::HoldUsr1;
void release_usr1() {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
}

}  // namespace

bool runs_this_program(int pid) {
  char own[4096], other[4096];
  const ssize_t a = ::readlink("/proc/self/exe", own, sizeof own - 1);
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t b = ::readlink(link.c_str(), other, sizeof other - 1);
  return a > 0 && a == b && std::memcmp(own, other, static_cast<std::size_t>(a)) == 0;
}

namespace {

// ---- kinds ----

void ev_terminate() {
  if (g_proc.terminate_request != 0) return;
  // The stop is carried out between instructions (or by the key reader),
  // never inside a file access call: the drain runs only there.
  request_terminate();
}

// Kind 13: a page of the user area, or the used part of the GOSUB stack.
void ev_send_user_page(process_message& m) {
  const int p = m.word(0);
  std::uint8_t* answer = m.data.data();
  std::memset(answer, 0, m.data.size());
  const int pages = static_cast<int>(g_machine.part_size / kPageBytes);
  if (p == -1) {
    const int entries = g_machine.gsp < 0 ? 0 : (g_machine.gsp > kGosubEntries ? kGosubEntries : g_machine.gsp);
    answer[0] = 0;
    answer[1] = static_cast<std::uint8_t>(entries * kGosubEntryBytes);
    std::memcpy(answer + 2, g_machine.gosub, static_cast<std::size_t>(entries) * kGosubEntryBytes);
  } else if (p < -1 || p >= pages || g_machine.part == nullptr) {
    answer[0] = 1;
  } else {
    if (p == 0) {
      std::uint8_t* u = part();
      auto put16 = [u](int at, unsigned v) {
        u[at] = static_cast<std::uint8_t>(v >> 8);
        u[at + 1] = static_cast<std::uint8_t>(v);
      };
      put16(56, g_machine.user);
      put16(58, g_machine.orig);
      put16(60, g_machine.oper);
      const std::uint8_t vols[2] = {page().vol, page().pvol};
      for (int i = 0; i < 2; ++i) {
        const int slot = (vols[i] & 0x80) != 0 ? 0xFFFF : volume_slot_table[vols[i]];
        put16(62 + 2 * i, static_cast<unsigned>(slot) & 0xFFFF);
      }
    }
    answer[0] = 0;
    std::memcpy(answer + 1, part() + static_cast<std::size_t>(p) * kPageBytes, kPageBytes);
  }
  m.kind = static_cast<std::int32_t>(MessageKind::kReturnUserPage);
  // The page goes on this user's own channel, which only this user and root
  // can read, and the signal only to an interpreter.
  const int requester = m.sender_pid;
  const int channel = data::user_channel_own();
  if (requester <= 1 || channel < 0 || !runs_this_program(requester)) {
    trace("Page request from no interpreter - throwing it out");
    return;
  }
  if (data::user_channel_put(channel, requester, m) == 0) ::kill(requester, SIGUSR1);
}

void ev_take_user_page(const process_message& m) {
  if (g_page_destination == nullptr || m.sender_pid != g_page_pid) {
    trace("Received copy of user page - throwing it out");
    return;
  }
  std::memcpy(g_page_destination, m.data.data() + 1, kPageBytes);
  g_page_destination = nullptr;
}

// Standard error appended to a file of the log directory; false when the
// name is no plain file name or the file cannot be opened there.
bool redirect_stderr(const char* name) {
  if (std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return false;
  const std::string path = g_proc.root + "/log/" + name;
  // Others can write the log directory: no link, pipe or file of theirs.
  // Outside the data tree: a log of the installation.
  const int fd = vurn::sys_open_shared(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600,
                                       vurn::SharedFileOwner::kRealUser);
  if (fd < 0) return false;
  std::fflush(stderr);
  const int r = vurn::restart_on_eintr([&] { return ::dup2(fd, 2); });
  ::close(fd);
  return r == 2;
}

void restore_stderr() {
  std::fflush(stderr);
  if (g_proc.stderr_dup >= 0) (void)vurn::restart_on_eintr([] { return ::dup2(g_proc.stderr_dup, 2); });
  g_stderr_redirected = false;
}

// Kind 15: traces, standard error, the IL monitor.
void ev_trace_control(const process_message& m) {
  const int sub = m.word(0);
  const int value = m.word(1);
  char name[kBroadcastTextMax * 3];
  std::size_t n = 0;
  for (; n + 1 < sizeof name && 8 + n < m.data.size() && m.data[8 + n] != 0; ++n)
    name[n] = static_cast<char>(m.data[8 + n]);
  name[n] = 0;
  const std::uint8_t flip = static_cast<std::uint8_t>(value & 1);
  switch (sub) {
    case 0: g_trace_flags = static_cast<std::uint8_t>(g_trace_flags ^ flip); break;
    case 1: g_trace_flags = static_cast<std::uint8_t>(g_trace_flags ^ (flip << 1)); break;
    case 3: g_trace_flags = static_cast<std::uint8_t>(g_trace_flags ^ (flip << 2)); break;
    case 2:
      if (g_hooks.monitor_attach != nullptr) g_hooks.monitor_attach(name, m.sender_pid);
      return;
    case 4:
      ilmon_detach();
      g_ilmon_loaded = 0;
      return;
    default: break;
  }
  if (name[0] != 0) {
    if (redirect_stderr(name))
      g_stderr_redirected = true;
    else
      restore_stderr();
  } else {
    restore_stderr();
  }
  if (!g_stderr_redirected) g_trace_flags = static_cast<std::uint8_t>(g_trace_flags & ~(kTraceMessages | kTraceDbs | kTraceSaks));
}

}  // namespace

MessageHooks& message_hooks() { return g_hooks; }

bool messages_arrived() { return g_messages_arrived != 0; }

// ---- receiving ----

void ev_sigusr1(int) {
  g_signals_received = g_signals_received + 1;
  g_messages_arrived = 1;
  set_attention(g_broadcast_pending);  // makes the loop and the key reader call ev_show_pending
}

void ev_drain_queue() {
  g_messages_arrived = 0;
  if (message_trace())
    std::fprintf(stderr, "\npid %d: Got SIGUSR1 signal, # signals rcvd = %d", static_cast<int>(::getpid()),
                 static_cast<int>(g_signals_received));
  for (;;) {
    const int r = usernum_take_message(&g_received);
    if (r == 1) {
      ev_handle_message(g_received, MessageSource::kShared);
      continue;
    }
    if (r == -1 && errno == EINTR) {
      trace("msgrcv interrupted by a signal");
      continue;
    }
    break;
  }
  // This user's channel, and that of the user whose process is asked for a
  // page when it is another's (root asking).
  const int own = data::user_channel_own();
  for (const int channel : {own, g_page_destination != nullptr && g_page_channel != own ? g_page_channel : -1}) {
    if (channel < 0) continue;
    while (data::user_channel_take(channel, ::getpid(), &g_received) == 1)
      ev_handle_message(g_received, MessageSource::kPrivate);
  }
}

void ev_handle_message(process_message& m, MessageSource from) {
  if (message_trace())
    std::fprintf(stderr, "\npid %d: Received msg type %d from pid %d\n", static_cast<int>(::getpid()), m.kind,
                 m.sender_pid);
  const auto kind = static_cast<MessageKind>(m.kind);
  // What ends this process, reads its memory, changes its traces or attaches
  // a monitor to it comes only on a private channel: from this user or root.
  // The shared queue names no sender that can be trusted.
  const bool private_only = kind == MessageKind::kAbort || kind == MessageKind::kAskUserPage ||
                            kind == MessageKind::kReturnUserPage || kind == MessageKind::kDebug;
  if (private_only && from != MessageSource::kPrivate) {
    if (message_trace())
      std::fprintf(stderr, "pid %d: refused msg type %d naming pid %d on the shared queue\n",
                   static_cast<int>(::getpid()), m.kind, m.sender_pid);
    return;
  }
  switch (kind) {
    case MessageKind::kBroadcast: ev_receive_broadcast(m); return;
    case MessageKind::kAbort: ev_terminate(); return;
    case MessageKind::kPurgeProgram:
      if (m.sender_pid != ::getpid()) seg_invalidate(m.word(0), m.word(1), m.word(2));
      return;
    case MessageKind::kAskUserPage: ev_send_user_page(m); return;
    case MessageKind::kDebug: ev_trace_control(m); return;
    case MessageKind::kReturnUserPage: ev_take_user_page(m); return;
  }
  trace("Unrecognized message received - throwing it out");
}

// ---- page requests ----

void ev_expect_page(std::uint8_t* destination, int pid) {
  g_page_destination = destination;
  g_page_pid = pid;
  const long uid = process_real_uid(pid);
  g_page_channel = uid < 0 ? -1 : data::user_channel_of(static_cast<uid_t>(uid));
}

int ev_wait_reply(int pid) {
  g_page_pid = pid;
  struct sigaction quiet {}, old {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;
  ::sigaction(SIGALRM, &quiet, &old);
  sigset_t wait_mask;
  sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
  sigdelset(&wait_mask, SIGUSR1);
  sigdelset(&wait_mask, SIGALRM);
  unsigned remaining = static_cast<unsigned>(g_proc.msg_timeout_s >= 1 ? g_proc.msg_timeout_s : 2);
  int result = -1;
  for (;;) {
    // A message that came before the wait was noted by the handler already.
    if (g_messages_arrived == 0) {
      ::alarm(remaining);
      ::sigsuspend(&wait_mask);
      remaining = ::alarm(0);
    }
    if (g_messages_arrived != 0) ev_drain_queue();
    if (g_page_destination == nullptr) {
      result = 0;
      break;
    }
    if (remaining == 0 || g_proc.shutdown_pending != 0) break;
  }
  ::sigaction(SIGALRM, &old, nullptr);
  if (result == 0) return 0;
  trace("timed out waiting for a message");
  g_page_destination = nullptr;
  ev_discard_unanswered(pid);
  return -1;
}

void ev_discard_unanswered(int pid) {
  // The request went on the private channel of pid's user.
  const int qid = g_page_channel;
  if (qid < 0) return;
  // Everything queued for pid is taken off; what is not one of our page
  // requests is put back behind.
  constexpr int kMost = 64;
  static vurn::QueueMessage others[kMost];
  static ssize_t sizes[kMost];
  int kept = 0;
  for (;;) {
    vurn::QueueMessage raw;
    trace("attempting to discard timed-out message");
    const ssize_t got = ::msgrcv(qid, &raw, sizeof raw.payload, pid, IPC_NOWAIT | MSG_NOERROR);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != ENOMSG && message_trace())
        std::fprintf(stderr, "failed to discard timed-out message, errno is %d\n", errno);
      break;
    }
    process_message m;
    if (got == static_cast<ssize_t>(vurn::kMessageSize)) m.decode(raw.payload);
    const bool ours = got == static_cast<ssize_t>(vurn::kMessageSize) && m.sender_pid == ::getpid() &&
                      m.kind == static_cast<std::int32_t>(MessageKind::kAskUserPage);
    if (ours) {
      trace("discarded timed-out message");
      continue;
    }
    if (kept == kMost) {
      // More than we can hold: put this one back now and stop looking.
      (void)::msgsnd(qid, &raw, static_cast<std::size_t>(got), IPC_NOWAIT);
      break;
    }
    others[kept] = raw;
    sizes[kept++] = got;
  }
  for (int i = 0; i < kept; ++i)
    (void)vurn::restart_on_eintr([&] { return ::msgsnd(qid, &others[i], static_cast<std::size_t>(sizes[i]), IPC_NOWAIT); });
}

// ---- sending ----

namespace {

// Run-time error 32 (no queue, r = -2) or 33 (not sent) with the host's
// text. Mode 0 restarts the program; the error routine returns only while
// it is already reporting, and sending again then would loop for ever.
int report_send_failure(int r) {
  const char* why = std::strerror(errno);
  release_usr1();
  syserr(kModeIlError, r == -2 ? err::kMessageQueueAccess : err::kMessageSend, why);
  return r;
}

}  // namespace

int msg_send_retry(int pid, process_message& message) {
  const int r = send_process_message(pid, message);
  return r == 0 ? 0 : report_send_failure(r);
}

int send_private_message(int pid, process_message& message) {
  if (pid <= 1 || !runs_this_program(pid)) return -4;
  const long uid = process_real_uid(pid);
  if (uid < 0) return -4;
  const int channel = data::user_channel_of(static_cast<uid_t>(uid));
  if (channel < 0) return -2;
  if (data::user_channel_put(channel, pid, message) != 0) return -3;
  ::kill(pid, SIGUSR1);
  return 0;
}

int msg_send_private_retry(int pid, process_message& message) {
  const int r = send_private_message(pid, message);
  return r == 0 || r == -4 ? r : report_send_failure(r);
}

void ev_open_channel() {
  if (data::user_channel_own() < 0 && message_trace())
    std::fprintf(stderr, "pid %d: no private message channel: %s\n", static_cast<int>(::getpid()),
                 std::strerror(errno));
}

int user_abort(int n) {
  if (usertable_attach() != 0) return -3;
  struct Detach {
    ~Detach() { usertable_detach(); }
  } detach;
  auto may_signal = [](int pid) {
    return pid > 0 && (::getuid() == 0 || process_real_uid(pid) == static_cast<long>(::getuid())) &&
           runs_this_program(pid);
  };
  vurn::user_entry e{};
  if (n == 255) {
    for (int i = 0; (i = usertable_get(2, &e, i)) >= 0; ++i)
      if (may_signal(e.pid)) ::kill(e.pid, SIGUSR2);
    return 0;
  }
  const int r = usertable_get(1, &e, n);
  if (r != 0) return r;
  if (!may_signal(e.pid)) return -3;
  return ::kill(e.pid, SIGUSR2);
}

void sleep_full(int n) {
  if (n > 0) vurn::sys_sleep_full(static_cast<unsigned>(n));
}

long process_real_uid(int pid) { return data::process_real_uid(pid); }

}  // namespace interp::statements
