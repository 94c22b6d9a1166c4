#include "interp/data/usernum_client.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <time.h>
#include <string>
#include <vector>

#include "interp/data/hold_usr1.h"
#include "interp/data/users_file.h"
#include "vurn/host/sys_ipc.h"
#include "vurn/host/sys_proc.h"
#include "vurn/names/path_settings.h"
#include "vurn/tables/pidfile.h"

using interp::data::HoldUsr1;

namespace {

constexpr int kMaxQueueFullRetries = 3;

// Replies are kept by their sequence number until the request they belong
// to takes them; more than this many abandoned requests in a row would
// overwrite each other's replies, which no caller can tell apart anyway.
constexpr std::uint32_t kReplySlots = 8;

// Client state. Everything here is changed only while SIGUSR1 is held, so
// the message handler (which calls usernum_take_message) never sees it half
// made.
struct ClientState {
  int request_qid = -1;  // queue of the request path, -1 = not looked up
  int message_qid = -1;  // queue of the process-message path, -1 = not looked up
  vurn::server_request request;
  vurn::server_reply reply;
  std::uint32_t sent = 0;      // requests sent
  std::uint32_t received = 0;  // replies received
  vurn::server_reply replies[kReplySlots];
  // Process messages received while a request waited, oldest first; taken
  // from `kept_head` on. Grown only in a request, never freed while in use.
  std::vector<vurn::process_message> kept;
  std::size_t kept_head = 0;
  // The process this state has looked at the server for: a forked child
  // looks again, drops leftovers of an earlier process with its pid and
  // makes its own slice timer (timers are not inherited).
  pid_t checked_pid = 0;
  // Whether replies queued for our pid may be leftovers nobody owes: in a
  // new process and after a request that gave up its reply.
  bool drain_first = true;
  pid_t timer_pid = 0;
  timer_t slice_timer{};
};

ClientState& state() {
  static ClientState s;
  return s;
}

usernum_process_settings g_settings;

bool message_trace() {
  return g_settings.trace_flags != nullptr && (*g_settings.trace_flags & 1) != 0;
}

// What one receive brought.
enum class Received { kReply, kMessage, kDropped, kNothing, kError };

// Receives one message of our type. A reply is stored under its sequence
// number (or dropped when none is owed); a process message goes to `direct`
// when given, else to the kept list.
// `interrupted`, when given, ends a blocking receive that a signal
// interrupts while it holds (kError with EINTR).
Received receive_one(int qid, int flags, vurn::process_message* direct, bool (*interrupted)() = nullptr) {
  ClientState& s = state();
  vurn::QueueMessage raw;
  const long type = static_cast<long>(vurn::sys_self_pid());
  const ssize_t got =
      interrupted != nullptr
          ? vurn::sys_msgrcv(qid, &raw, sizeof raw.payload, type, flags | MSG_NOERROR, interrupted)
          : vurn::sys_msgrcv(qid, &raw, sizeof raw.payload, type, flags | MSG_NOERROR);
  if (got == -1) return errno == ENOMSG ? Received::kNothing : Received::kError;
  if (got == static_cast<ssize_t>(vurn::kReplySize)) {
    if (s.received == s.sent) return Received::kDropped;  // left over, owed to nobody
    s.replies[s.received % kReplySlots].decode(raw.payload);
    ++s.received;
    return Received::kReply;
  }
  if (got != static_cast<ssize_t>(vurn::kMessageSize)) return Received::kDropped;
  if (direct != nullptr) {
    direct->decode(raw.payload);
  } else {
    s.kept.emplace_back();
    s.kept.back().decode(raw.payload);
  }
  return Received::kMessage;
}

// Makes sure the message handler runs for kept messages once SIGUSR1 is
// released again, if the process has one.
void signal_handler_for_kept() {
  ClientState& s = state();
  if (s.kept_head == s.kept.size()) return;
  struct sigaction current{};
  if (sigaction(SIGUSR1, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
      current.sa_handler != SIG_IGN)
    ::raise(SIGUSR1);
}

int lookup_queue() { return ::msgget(vurn::kUsernumQueueKey, 0); }

// The server runs while it holds the lock on its pid file; a queue without
// it is the leftover of a server that died.
bool server_alive() { return vurn::pidfile_holder("tallyd") != -1; }

// Tells the server that a client found its queue full, so that it makes
// room (through the signalling program; clients may not signal a server of
// another user themselves).
void ask_server_for_room() {
  const std::string signaller = vurn::kwe_root() + "/bin/signaltallyd";
  const char* argv[] = {signaller.c_str(), nullptr};
  (void)vurn::sys_run_program(argv);  // its outcome shows in the next send
}

// How long a wait goes on before the server's pid-file lock is looked at
// (and again after every such stretch).
constexpr long kAliveCheckMs = 100;

// How a wait for the server ended.
enum class Wait { kDone, kFailed, kServerGone, kTimedOut };

long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Repeats `attempt` (1 done, 0 not yet, -1 failed with errno) until it is
// done or fails, the server is found gone, or the request's time-out has
// passed. The pauses between attempts start short, since an answer usually
// comes at once, and grow; the server is looked at every kAliveCheckMs.
template <typename Attempt>
Wait wait_for_server(Attempt attempt) {
  constexpr long kLongestPauseNs = 10'000'000;
  const long start = now_ms();
  long checked = start;
  long pause_ns = 20'000;
  for (;;) {
    const int rc = attempt();
    if (rc > 0) return Wait::kDone;
    if (rc < 0) return Wait::kFailed;
    const long now = now_ms();
    if (now - checked >= kAliveCheckMs) {
      if (!server_alive()) return Wait::kServerGone;
      checked = now;
    }
    if (now - start >= g_settings.reply_timeout_ms) return Wait::kTimedOut;
    const timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);  // an interruption only shortens the pause
    pause_ns = std::min(pause_ns * 2, kLongestPauseNs);
  }
}

// The reply is awaited by a blocking receive, cut into slices by a timer
// that signals kSliceSignal: only when a slice ends without the reply is the
// server's pid-file lock looked at, and the request's time-out checked.
// The receive is never restarted after a signal handler, so the signal ends
// it with EINTR; elsewhere its no-op handler (SA_RESTART) leaves calls alone.
volatile std::sig_atomic_t g_slice_ended = 0;

void on_slice_end(int) { g_slice_ended = 1; }
bool slice_ended() { return g_slice_ended != 0; }

int slice_signal() { return SIGRTMIN + 3; }

bool make_slice_timer() {
  ClientState& s = state();
  if (s.timer_pid == vurn::sys_self_pid()) return true;
  struct sigaction action{};
  action.sa_handler = on_slice_end;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(slice_signal(), &action, nullptr) != 0) return false;
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = slice_signal();
  if (::timer_create(CLOCK_MONOTONIC, &event, &s.slice_timer) != 0) return false;
  s.timer_pid = vurn::sys_self_pid();
  return true;
}

void arm_slice(long ms) {
  g_slice_ended = 0;
  itimerspec when{};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = (ms % 1000) * 1'000'000;
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  ::timer_settime(state().slice_timer, 0, &when, nullptr);
}

void disarm_slice() {
  const itimerspec off{};
  ::timer_settime(state().slice_timer, 0, &off, nullptr);
}

// The slice signal may not be held while the receive blocks: held, it could
// not end the wait. Lets it through for the lifetime of the object when the
// caller's mask (`before`, as HoldUsr1 found it) held it.
class LetSliceThrough {
 public:
  explicit LetSliceThrough(const sigset_t& before) {
    held_ = sigismember(&before, slice_signal()) == 1;
    if (held_) change(SIG_UNBLOCK);
  }
  ~LetSliceThrough() {
    if (held_) change(SIG_BLOCK);
  }
  LetSliceThrough(const LetSliceThrough&) = delete;
  LetSliceThrough& operator=(const LetSliceThrough&) = delete;

 private:
  static void change(int how) {
    sigset_t slice;
    sigemptyset(&slice);
    sigaddset(&slice, slice_signal());
    sigprocmask(how, &slice, nullptr);
  }
  bool held_ = false;
};

// After a failed receive: a queue that is gone is looked up again by the
// next request.
void forget_removed_queue(ClientState& s) {
  if (errno == EINVAL || errno == EIDRM) s.request_qid = -1;
}

// Waits for the reply to request `mine` by blocking receives, at most the
// request's time-out; the server's lock is looked at each kAliveCheckMs
// the wait goes on.
Wait await_reply(std::uint32_t mine) {
  ClientState& s = state();
  if (!make_slice_timer()) {
    // No timer to be had (the process's limit): receives without waiting,
    // with pauses between them.
    return wait_for_server([&] {
      for (;;) {
        if (static_cast<std::int32_t>(s.received - mine) > 0) return 1;
        const Received got = receive_one(s.request_qid, IPC_NOWAIT, nullptr);
        if (got == Received::kNothing) return 0;
        if (got == Received::kError && errno != EINTR) {
          forget_removed_queue(s);
          return -1;
        }
      }
    });
  }
  const long start = now_ms();
  arm_slice(std::min(kAliveCheckMs, g_settings.reply_timeout_ms));
  Wait outcome = Wait::kDone;
  for (;;) {
    if (static_cast<std::int32_t>(s.received - mine) > 0) break;
    const Received got = receive_one(s.request_qid, 0, nullptr, &slice_ended);
    if (got != Received::kError) continue;
    if (errno != EINTR) {
      forget_removed_queue(s);
      outcome = Wait::kFailed;
      break;
    }
    if (g_slice_ended == 0) continue;  // another signal: wait on
    const long waited = now_ms() - start;
    if (waited >= g_settings.reply_timeout_ms) {
      outcome = Wait::kTimedOut;
      break;
    }
    if (!server_alive()) {
      outcome = Wait::kServerGone;
      break;
    }
    arm_slice(std::min(kAliveCheckMs, g_settings.reply_timeout_ms - waited));
  }
  disarm_slice();
  return outcome;
}

// Run-time error 52: no queue, or a request that could not be exchanged.
// Callers that see -2 from a request function report nothing more.
void report_failed_exchange() {
  const int saved = errno;
  if (g_settings.report_no_server != nullptr) g_settings.report_no_server();
  errno = saved;
}

}  // namespace

usernum_process_settings& usernum_process() { return g_settings; }

vurn::server_request& usernum_request_buffer() { return state().request; }
const vurn::server_reply& usernum_reply_buffer() { return state().reply; }

int usernum_request(int type) {
  ClientState& s = state();
  HoldUsr1 hold;
  if (s.request_qid == -1) {
    // Looked up again on every request until found: the server may start later.
    s.request_qid = lookup_queue();
    if (s.request_qid == -1) {
      report_failed_exchange();
      return -2;
    }
  }
  const pid_t self = vurn::sys_self_pid();
  if (s.checked_pid != self) {
    // Looked at once a process, before its first request: a queue left
    // behind by a server that died would never answer. Later requests look
    // only when their wait runs long.
    if (!server_alive()) {
      report_failed_exchange();
      return -2;
    }
    s.checked_pid = self;
    s.drain_first = true;
  }
  if (s.kept.capacity() == 0) s.kept.reserve(16);
  if (s.drain_first && s.received == s.sent) {
    // No reply is owed: whatever reply is queued for our pid is a leftover.
    for (;;) {
      const Received got = receive_one(s.request_qid, IPC_NOWAIT, nullptr);
      if (got == Received::kNothing || got == Received::kError) break;
    }
    s.drain_first = false;
  }
  LetSliceThrough let_through(hold.saved());

  s.request.sender_pid = self;
  s.request.type = type;
  vurn::QueueMessage raw;
  raw.mtype = vurn::kRequestMessageType;
  s.request.encode(raw.payload);
  // The send waits for room on the queue only as long as a reply would.
  bool looked_again = false;
  long asked_for_room = 0;
  Wait sent = wait_for_server([&] {
    if (vurn::sys_msgsnd(s.request_qid, &raw, vurn::kRequestSize, IPC_NOWAIT) == 0)
      return 1;
    if (errno == EAGAIN) {
      // Full: the server is asked to make room, at most once a second.
      if (const long now = now_ms(); asked_for_room == 0 || now - asked_for_room >= 1000) {
        ask_server_for_room();
        asked_for_room = now;
      }
      return 0;
    }
    if ((errno == EINVAL || errno == EIDRM) && !looked_again) {
      // The queue we knew is gone; a restarted server has made a new one.
      looked_again = true;
      s.request_qid = lookup_queue();
      if (s.request_qid != -1) return 0;
    }
    return -1;
  });
  if (sent != Wait::kDone) {
    if (s.request_qid == -1) sent = Wait::kServerGone;
    report_failed_exchange();
    return sent == Wait::kServerGone ? -2 : -1;
  }
  const std::uint32_t mine = s.sent++;

  const Wait answered = await_reply(mine);
  int rc = 0;
  if (answered == Wait::kDone) {
    s.reply = s.replies[mine % kReplySlots];
  } else {
    // No reply is owed any more: one that still comes is a leftover, dropped
    // before the next request.
    s.received = s.sent;
    s.drain_first = true;
    rc = answered == Wait::kServerGone ? -2 : -1;
  }
  signal_handler_for_kept();
  if (rc != 0) report_failed_exchange();
  return rc;
}

int usernum_take_message(vurn::process_message* out) {
  ClientState& s = state();
  HoldUsr1 hold;
  if (s.kept_head < s.kept.size()) {
    *out = s.kept[s.kept_head++];
    if (s.kept_head == s.kept.size()) {
      s.kept.clear();  // keeps its storage: no free here
      s.kept_head = 0;
    }
    return 1;
  }
  if (s.request_qid == -1) {
    s.request_qid = lookup_queue();
    if (s.request_qid == -1) return -2;
  }
  for (;;) {
    switch (receive_one(s.request_qid, IPC_NOWAIT, out)) {
      case Received::kMessage:
        return 1;
      case Received::kNothing:
        return 0;
      case Received::kError:
        return -1;
      case Received::kReply:
      case Received::kDropped:
        break;
    }
  }
}

int get_user_number(int kind, int out[2]) {
  vurn::AssignData assign;
  assign.kind = kind;
  assign.oper = g_settings.oper;
  std::string tty;
  const std::string login =
      g_settings.login != nullptr ? std::string(g_settings.login) : get_login_name();

  if (g_settings.take_over_pid != 0) {
    if (kind == 1) {
      const int user = request_attach_user(g_settings.take_over_pid);
      if (user < 0) return user;
      out[0] = user;
      out[1] = g_settings.oper;
      return 0;
    }
    if (kind == 3) return 0;
  } else if (kind == 1 && !login.empty()) {
    GetAssignedUserNum(login.c_str(), assign, &tty);
  }

  vurn::put_text(reinterpret_cast<std::uint8_t*>(assign.login.data()),
                         vurn::kLoginField,
                         std::string_view(login).substr(0, vurn::kLoginSent));
  std::string_view line = tty;
  if (line.starts_with("/dev/")) line.remove_prefix(5);
  if (line.size() > vurn::kTtySent) line.remove_prefix(line.size() - vurn::kTtySent);
  vurn::put_text(reinterpret_cast<std::uint8_t*>(assign.tty.data()),
                         vurn::kTtyField, line);

  vurn::server_request& request = usernum_request_buffer();
  request.data.fill(0);
  assign.encode(request);
  if (usernum_request(static_cast<int>(vurn::RequestType::kAssignUser)) != 0) return -2;
  const int result = usernum_reply_buffer().result;
  out[0] = result;
  out[1] = assign.oper;
  return result >= 1 ? 0 : result;
}

namespace {

// A request with up to two data words; the reply's result, or -2.
int simple_request(vurn::RequestType type, std::int32_t first, std::int32_t second = 0) {
  vurn::server_request& request = usernum_request_buffer();
  request.data.fill(0);
  request.set_word(0, first);
  request.set_word(1, second);
  if (usernum_request(static_cast<int>(type)) != 0) return -2;
  return usernum_reply_buffer().result;
}

}  // namespace

int request_release_user(int user) {
  return simple_request(vurn::RequestType::kDeleteUser, user);
}

int request_find_user(int pid) { return simple_request(vurn::RequestType::kFindUser, pid); }

int request_attach_user(int pid) {
  return simple_request(vurn::RequestType::kAttachUser, pid);
}

int request_device_number(int device, int user) {
  return simple_request(vurn::RequestType::kAssignDevice, user, device);
}

int request_move_device(int from, int to) {
  return simple_request(vurn::RequestType::kMoveDevice, from, to);
}

int request_oper_number(int user, int oper) {
  return simple_request(vurn::RequestType::kUpdateOper, user, oper);
}

int usernum_server_pid() { return vurn::pidfile_read("tallyd"); }

int send_process_message(int pid, vurn::process_message& message) {
  // Type 1 is the request type, and 0 or less would signal process groups.
  if (pid <= 1 || ::kill(pid, 0) == -1) return -4;
  ClientState& s = state();
  if (s.message_qid == -1) {
    s.message_qid = lookup_queue();
    if (s.message_qid == -1) return -2;
  }
  message.sender_pid = vurn::sys_self_pid();
  message.send_time = static_cast<std::int32_t>(std::time(nullptr));
  vurn::QueueMessage raw;
  raw.mtype = pid;
  message.encode(raw.payload);

  bool looked_again = false;
  for (int full = 0;;) {
    if (message_trace()) std::fprintf(stderr, "pid %d: Sending a message to pid %d\n", vurn::sys_self_pid(), pid);
    if (vurn::sys_msgsnd(s.message_qid, &raw, vurn::kMessageSize, IPC_NOWAIT) == 0)
      break;
    const int err = errno;
    if (message_trace()) std::fprintf(stderr, "Failed to send message, errno = %d\n", err);
    if ((err == EINVAL || err == EIDRM) && !looked_again) {
      // The queue we knew is gone; a restarted server has made a new one.
      // As for a request: looked up once more, so that the outcome does not
      // depend on whether this process had sent before.
      looked_again = true;
      s.message_qid = lookup_queue();
      if (s.message_qid == -1) return -2;
      continue;
    }
    if (err == EINVAL || err == EIDRM) s.message_qid = -1;
    if (err != EAGAIN || full == kMaxQueueFullRetries || usernum_server_pid() == -1) return -3;
    ++full;
    ask_server_for_room();
    vurn::sys_sleep_full(1);
  }
  ::kill(pid, SIGUSR1);
  return 0;
}
