// State of the user-number server, shared by its parts: settings, the IPC
// objects it owns, the user table, the flags its signal handlers set and the
// replies still waiting for room on the queue.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "vurn/format/usernum_format.h"

namespace tallyd {

// A reply that could not be queued yet (the queue was full), or that was
// taken off the full queue unread to make room.
struct PendingReply {
  long pid;                                  // message type: the requester
  std::uint8_t payload[vurn::kReplySize];
  long since;   // when it was made (its age goes with it through the queue)
  bool pulled;  // taken off the queue: older than the replies made since
};

// A reply put on the queue: to whom and when it was made. A reply still on
// the queue after the maximum message age is taken back (its addressee does
// not collect it), so that replies nobody reads never keep the queue full.
struct SentReply {
  long pid;
  long since;
};

// A client keeps no more replies than this owed to it (abandoned requests
// included); a process with more waiting does not read them.
inline constexpr int kRepliesPerPid = 8;
// The outbox never holds more replies than this.
inline constexpr std::size_t kOutboxLimit = 1024;
// No more replies than this are remembered as sent; the oldest are
// forgotten first (a forgotten reply counts as new when found).
inline constexpr std::size_t kSentLimit = 8192;

struct ServerState {
  // Constant after start-up.
  int max_users = vurn::kDefaultMaxUsers;  // KWE_MAXUSERS
  int max_msg_age_s = 60;                          // KWE_MSGMAXAGE
  int max_vols = -1;                               // KWE_MAXVOLS, -1 = the library's default
  int ping_minutes = 30;                           // -p; 0 = no ping
  bool restart = false;                            // -c

  // IPC objects this server made; -1 = none.
  int qid = -1;
  int shmid = -1;
  int semid = -1;
  std::uint8_t* table = nullptr;  // the attached user table
  bool vurn_tables = false;       // the library's tables were made here

  int pid_fd = -1;                     // the locked pid file
  bool other_server_running = false;   // cleanup must leave the IPC objects alone

  int active = 0;  // entries in use

  // Replies waiting for room on the queue, oldest first.
  std::deque<PendingReply> outbox;
  // Replies put on the queue, oldest first (by `since`), until taken back
  // or found collected.
  std::deque<SentReply> sent;

  long ping_at = 0;   // when the next ping is due; 0 none
  long alarm_at = 0;  // what the alarm is set for; 0 none
};

extern ServerState g_server;

// Set by signal handlers, acted on by the request loop.
extern volatile std::sig_atomic_t g_queue_full;  // SIGUSR1: a client found the queue full
extern volatile std::sig_atomic_t g_ping_due;    // SIGALRM: the ping, or replies to take back, due
extern volatile std::sig_atomic_t g_terminate;   // SIGTERM, SIGINT
// The queue id as the handlers see it, for their wake-up message.
extern volatile std::sig_atomic_t g_wake_qid;

// The user-table entry of user n (0 <= n < max_users).
inline vurn::user_entry& entry(int n) {
  return reinterpret_cast<vurn::user_entry*>(g_server.table +
                                                     vurn::kUserEntriesOffset)[n];
}

inline bool in_range(int n) { return n >= 0 && n < g_server.max_users; }
inline bool in_use(int n) { return entry(n).kind != 0; }

// True unless process `pid` is known to be gone (kill(pid, 0) fails with ESRCH).
bool process_alive(long pid);

// Fatal error: logs `text`, then "error occurred, exiting", cleans up, exit 3.
[[noreturn]] void fatal(const char* text);

}  // namespace tallyd
