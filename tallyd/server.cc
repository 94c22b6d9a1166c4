#include "tallyd/server.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "tallyd/detach.h"
#include "tallyd/log.h"
#include "tallyd/pid_watch.h"
#include "tallyd/queue.h"
#include "tallyd/requests.h"
#include "tallyd/server_state.h"
#include "vurn/format/coding.h"
#include "vurn/format/usernum_format.h"
#include "vurn/host/sys_ipc.h"
#include "vurn/host/sys_proc.h"
#include "vurn/tables/pidfile.h"
#include "vurn/tables/shm_create.h"

namespace tallyd {

ServerState g_server;
volatile std::sig_atomic_t g_queue_full = 0;
volatile std::sig_atomic_t g_ping_due = 0;
volatile std::sig_atomic_t g_terminate = 0;
volatile std::sig_atomic_t g_wake_qid = -1;

namespace {

using vurn::kGregSemKey;
using vurn::kUserTableKey;
using vurn::kUsernumQueueKey;

constexpr const char* kPidFileName = "tallyd";

// IPC objects are for the users of one group.
constexpr int kIpcMode = 0660;

// G0..G9 start at this value.
constexpr std::int16_t kGregInitial = 255;

// How long the request loop sleeps between polls while replies wait for room.
constexpr long kOutboxPollNs = 20'000'000;

// ---------------------------------------------------------------------------
// Signals. A handler sets its flag and puts an empty type-1 message on the
// queue: a signal that comes just before the loop blocks in msgrcv (too late
// to interrupt it) still wakes it.

// SIGIO: the pid file or its folder changed (pid_watch.h).
volatile std::sig_atomic_t g_pid_file_changed = 0;

struct WakeMessage {
  long mtype;
};

void wake_loop() {
  const int qid = g_wake_qid;
  if (qid == -1) return;
  const WakeMessage wake{vurn::kRequestMessageType};
  (void)vurn::sys_msgsnd(qid, &wake, 0, IPC_NOWAIT);  // a full queue wakes the loop anyway
}

void on_alarm(int) {
  const int saved = errno;
  g_ping_due = 1;
  wake_loop();
  errno = saved;
}

void on_terminate(int) {
  const int saved = errno;
  g_terminate = 1;
  wake_loop();
  errno = saved;
}

void on_queue_full(int) {
  const int saved = errno;
  g_queue_full = 1;
  wake_loop();
  errno = saved;
}

void on_pid_file_change(int) {
  const int saved = errno;
  g_pid_file_changed = 1;
  wake_loop();
  errno = saved;
}

void install(int sig, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal interrupts msgrcv
  sigaction(sig, &action, nullptr);
}

// A positive decimal number from the environment, else `fallback`.
int env_positive(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || value <= 0 || value > 0x7fffffff) return fallback;
  return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// IPC objects.

union SemArg {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

// Removes every object a dead server left behind: the queue, user table and
// semaphore, and the library's two tables, which a new server makes anew
// (in the size it is set to) rather than taking over. Processes still
// attached to an old table keep it until they detach.
void remove_stale_ipc() {
  if (const int sem = ::semget(kGregSemKey, 0, 0); sem != -1) (void)::semctl(sem, 0, IPC_RMID);
  if (const int queue = ::msgget(kUsernumQueueKey, 0); queue != -1)
    (void)::msgctl(queue, IPC_RMID, nullptr);
  for (const key_t key : {kUserTableKey, kVolTableKey, kTfaTableKey})
    if (const int shm = ::shmget(key, 0, 0); shm != -1) (void)::shmctl(shm, IPC_RMID, nullptr);
}

void remove_ipc() {
  remove_shm_ma();
  if (g_server.semid != -1) {
    (void)::semctl(g_server.semid, 0, IPC_RMID);
    g_server.semid = -1;
  }
  if (g_server.shmid != -1) {
    debug("removing shared memory");
    if (g_server.table != nullptr) (void)::shmdt(g_server.table);
    g_server.table = nullptr;
    if (::shmctl(g_server.shmid, IPC_RMID, nullptr) == -1)
      log("unable to removed shared memory %s", std::strerror(errno));
    g_server.shmid = -1;
  }
  if (g_server.qid != -1) {
    debug("removing message queue");
    purge_messages_for_pid(0);
    g_wake_qid = -1;
    if (::msgctl(g_server.qid, IPC_RMID, nullptr) == -1)
      log("failed to remove message queue %s", std::strerror(errno));
    g_server.qid = -1;
  }
  std::fflush(stderr);
}

void server_cleanup() {
  if (!g_server.other_server_running) {
    remove_ipc();
    vurn::pidfile_remove(kPidFileName, g_server.pid_fd);
    g_server.pid_fd = -1;
  }
  debug("exiting on %s", ctime_text(std::time(nullptr)));
}

// How long -c waits for the server it asked to end, and how often it looks.
constexpr int kRestartWaitMs = 15000;
constexpr int kRestartLookMs = 20;

// -c: asks a running server to end, and waits until it has (its pid file's
// lock is free), for a bounded time. A fixed pause lost the race on a busy
// machine: the new server found the old one still there and gave up, and
// then the old one ended too, leaving none.
void restart_server() {
  const int qid = ::msgget(kUsernumQueueKey, 0);
  if (qid == -1) return;
  debug("\nRestarting the tallyd\n");
  vurn::server_request stop;
  stop.sender_pid = ::getpid();
  stop.type = static_cast<std::int32_t>(vurn::RequestType::kAbortServer);
  vurn::QueueMessage raw;
  raw.mtype = vurn::kRequestMessageType;
  stop.encode(raw.payload);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (vurn::sys_msgsnd(qid, &raw, vurn::kRequestSize, IPC_NOWAIT) == 0) break;
    if (errno != EAGAIN) break;
    g_server.qid = qid;  // borrowed for the purge only
    purge_messages_for_pid(0);
    g_server.qid = -1;
  }
  for (int waited = 0; waited < kRestartWaitMs && vurn::pidfile_holder(kPidFileName) != -1; waited += kRestartLookMs)
    vurn::sys_pause_ns(static_cast<long>(kRestartLookMs) * 1000000L);
}

void create_user_table() {
  const std::size_t size = vurn::user_table_size(g_server.max_users);
  g_server.shmid = ::shmget(kUserTableKey, size, IPC_CREAT | kIpcMode);
  if (g_server.shmid == -1) fatal("Failed to allocate shared memory");
  void* addr = ::shmat(g_server.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) fatal("Failed to attach shared memory");
  g_server.table = static_cast<std::uint8_t*>(addr);
  std::memset(g_server.table, 0, size);
  vurn::put_le32(g_server.table + vurn::kMaxUsersOffset, g_server.max_users);

  g_server.vurn_tables = true;
  if (create_shm_ma(g_server.max_vols) != 0) fatal("Failed to attach vurn's shared memory");

  for (std::size_t g = 0; g < vurn::kGregCount; ++g) {
    vurn::store_le16(reinterpret_cast<std::byte*>(g_server.table + 2 * g),
                     static_cast<std::uint16_t>(kGregInitial));
  }
  g_server.semid = ::semget(kGregSemKey, 1, IPC_CREAT | kIpcMode);
  if (g_server.semid == -1) fatal("Failed to get G-Register Semaphore");
  SemArg one{};
  one.val = 1;
  if (::semctl(g_server.semid, 0, SETVAL, one) == -1)
    fatal("Failed to initialize G-Register Semaphore");
}

// The executable of `pid` is this program's (a binary replaced meanwhile
// shows as its old path marked deleted).
bool runs_this_program(int pid) {
  const auto exe = [](const std::string& link) {
    char path[4096];
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string text(path, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    return text;
  };
  const std::string own = exe("/proc/self/exe");
  return !own.empty() && own == exe("/proc/" + std::to_string(pid) + "/exe");
}

}  // namespace

bool process_alive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void fatal(const char* text) {
  log("%s", text);
  log("error occurred, exiting");
  server_exit(3);
}

void server_exit(int status) {
  log_flush_limited();
  server_cleanup();
  if (status == 4) log("tallyd killed");
  std::fflush(stderr);
  std::exit(status);
}

void server_init() {
  (void)::setpgid(0, 0);  // a session leader keeps its group
  install(SIGALRM, on_alarm);
  install(SIGTERM, on_terminate);
  install(SIGINT, on_terminate);
  install(SIGUSR1, on_queue_full);
  install(SIGIO, on_pid_file_change);
  std::signal(SIGHUP, SIG_IGN);
  g_server.max_msg_age_s = env_positive("KWE_MSGMAXAGE", 60);
  g_server.max_vols = env_positive("KWE_MAXVOLS", -1);
  g_server.max_users = env_positive("KWE_MAXUSERS", vurn::kDefaultMaxUsers);
}

namespace {
// Ends the server when its pid file is no longer the one it made.
void check_pid_file() {
  g_pid_file_changed = 0;
  drain_pid_file_changes();
  if (vurn::pidfile_still_ours(kPidFileName, g_server.pid_fd)) return;
  fatal(("the pid file " + vurn::pidfile_path(kPidFileName) + " was removed or replaced").c_str());
}
}  // namespace

void server_start(const ServerOptions& options) {
  if (options.detached) detach_from_caller();
  g_server.restart = options.restart;
  g_server.ping_minutes = options.ping_minutes;
  debug("invoked on %s", ctime_text(std::time(nullptr)));
  if (options.restart) restart_server();

  std::string message;
  if (const int rc = vurn::pidfile_create(kPidFileName, &g_server.pid_fd, &message); rc != 0) {
    if (rc == 2) g_server.other_server_running = true;
    g_server.pid_fd = -1;
    fatal(message.c_str());
  }
  // From here the server is the one "tallyd -k" finds. One asked to end
  // before, or started for a logon that no longer waits, makes nothing.
  if (g_terminate) server_exit(4);
  if (options.detached && caller_stopped_waiting()) {
    log("the logon that started this server no longer waits for it: ending");
    server_exit(0);
  }
  remove_stale_ipc();
  g_server.qid = ::msgget(kUsernumQueueKey, IPC_CREAT | IPC_EXCL | kIpcMode);
  if (g_server.qid == -1) fatal("Failed to create message queue");
  g_wake_qid = g_server.qid;
  create_user_table();
  if (vurn::pidfile_lock(kPidFileName, g_server.pid_fd, &message) != 0) fatal(message.c_str());
  if (!watch_pid_file(vurn::pidfile_path(kPidFileName)))
    debug("cannot watch the pid file: %s", std::strerror(errno));
  check_pid_file();  // removed before the watch began
  if (options.detached) release_caller();
}

namespace {
// A signal handler left work for the loop.
bool signal_work_due() {
  return g_terminate != 0 || g_queue_full != 0 || g_ping_due != 0 || g_pid_file_changed != 0;
}
}  // namespace

void arm_timer() {
  long due = 0;
  if (g_server.ping_at != 0) due = g_server.ping_at;
  if (const long stale = next_stale_reply_time(); stale != 0 && (due == 0 || stale < due)) due = stale;
  if (due == g_server.alarm_at) return;
  g_server.alarm_at = due;
  if (due == 0) {
    ::alarm(0);
    return;
  }
  const long wait = due - static_cast<long>(std::time(nullptr));
  ::alarm(static_cast<unsigned>(std::max(1L, wait)));
}

void server_run() {
  vurn::QueueMessage raw;
  for (;;) {
    if (g_terminate) server_exit(4);
    if (g_pid_file_changed) check_pid_file();
    if (g_queue_full) (void)drop_oldest_message();  // whatever it found, the flag is done
    const long now = static_cast<long>(std::time(nullptr));
    bool ping = g_server.ping_at != 0 && now >= g_server.ping_at;
    if (g_ping_due) {
      g_ping_due = 0;
      // SIGALRM pings at once, unless it is the alarm set for taking back
      // replies ringing at its time.
      const bool for_replies = g_server.alarm_at != 0 && g_server.alarm_at != g_server.ping_at &&
                               now >= g_server.alarm_at;
      if (!for_replies && g_server.ping_at != 0) ping = true;
      g_server.alarm_at = 0;  // rung: set again below
    }
    if (ping) {
      ping_users();
      arm_ping();
    }
    take_back_stale_replies(now);
    const bool replies_sent = flush_outbox();
    arm_timer();
    // A signal ends the wait only when its handler left work for the loop.
    const ssize_t got = vurn::sys_msgrcv(g_server.qid, &raw, sizeof raw.payload,
                                                 vurn::kRequestMessageType,
                                                 MSG_NOERROR | (replies_sent ? 0 : IPC_NOWAIT),
                                                 &signal_work_due);
    if (got == -1) {
      if (errno == EINTR) continue;
      if (errno == ENOMSG) {
        vurn::sys_pause_ns(kOutboxPollNs);
        continue;
      }
      fatal("Failed to receive a message");
    }
    if (got != static_cast<ssize_t>(vurn::kRequestSize)) {
      if (got != 0) debug("dropped a message of %zd bytes from the request queue", got);
      continue;
    }
    handle_request(raw.payload);
  }
}

int kill_server() {
  // The server holds its pid file's lock for as long as it runs; the pid in
  // the file alone may name any process, and the pid directory is the
  // group's: anyone may have put a file there. Only the holder of the lock
  // is signalled, and only when it runs this program. A lock whose holder
  // cannot be named (an open-file-description lock has no pid) stops
  // nothing. The leftovers of a dead server go only once its pid file has
  // gone under that lock.
  for (int look = 0; look < 3; ++look) {
    if (const int pid = vurn::pidfile_holder(kPidFileName); pid != -1) {
      if (pid == 0) {
        std::fputs("tallyd: the holder of the pid file's lock cannot be named: nothing stopped\n", stdout);
        return 1;
      }
      if (!runs_this_program(pid)) {
        std::printf("tallyd: process %d holds the pid file's lock but is no tallyd: nothing stopped\n", pid);
        return 1;
      }
      ::kill(pid, SIGTERM);
      return 0;
    }
    const int removed = vurn::pidfile_remove_stale(kPidFileName);
    if (removed == 1) continue;  // one started meanwhile: look again
    if (removed == 0) remove_stale_ipc();
    break;
  }
  std::fputs("tallyd is not running\n", stdout);
  return 1;
}

int clear_queue() {
  const int qid = ::msgget(kUsernumQueueKey, 0);
  if (qid == -1) {
    std::fputs("tallyd is not running\n", stdout);
    return 1;
  }
  g_server.qid = qid;
  purge_messages_for_pid(0);
  g_server.qid = -1;
  return 0;
}

}  // namespace tallyd
