#include "tallyd/queue.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>
#include <vector>

#include "tallyd/log.h"
#include "tallyd/requests.h"
#include "tallyd/server_state.h"
#include "vurn/host/sys_ipc.h"

namespace tallyd {
namespace {

using vurn::kMessageSize;
using vurn::kReplySize;
using vurn::QueueMessage;

// Names of request types and message kinds in the debug listing.
constexpr std::array<std::string_view, 16> kKindNames = {
    "END OF LIST",          "ASSIGN USER NUMBER", "DELETE USER NUMBER",   "FIND USER NUMBER",
    "ABORT TALLYD",         "ASSIGN DEVICE NUMBER", "MOVE DEVICE NUMBER", "ATTACH TO USER NUMBER",
    "UPDATE OPER NUMBER",   "END OF LIST",        "BROADCAST",            "ABORT",
    "PURGE PROGRAM",        "ASK FOR USER PAGE",  "RETURN USER PAGE",     "DEBUG"};
static_assert(kKindNames[4] == "ABORT TALLYD" && kKindNames[10] == "BROADCAST" &&
              kKindNames[15] == "DEBUG");

std::string_view kind_name(std::int32_t kind) {
  return kind >= 1 && kind < static_cast<std::int32_t>(kKindNames.size())
             ? kKindNames[static_cast<std::size_t>(kind)]
             : kKindNames[0];
}

// Reports replies dropped because `pid` did not read them.
void note_unread(long pid, long dropped) {
  if (dropped > 0) g_unread_log.log("dropped %ld replies unread by pid %ld", dropped, pid);
}

long now_s() { return static_cast<long>(std::time(nullptr)); }

// A reply made at `since` has waited for its addressee too long.
bool stale(long since, long now) { return now - since > g_server.max_msg_age_s; }

using Payload = std::array<std::uint8_t, kReplySize>;

// Puts a reply in the outbox: one made now at the end, one taken off the
// queue before the replies to the same process that were never queued (it
// is older). The number of replies dropped to stay within the limits.
long keep_reply(long pid, const std::uint8_t* payload, long since, bool pulled) {
  std::deque<PendingReply>& outbox = g_server.outbox;
  PendingReply reply{pid, {}, since, pulled};
  std::memcpy(reply.payload, payload, kReplySize);
  auto at = outbox.end();
  if (pulled) {
    at = std::find_if(outbox.begin(), outbox.end(),
                      [pid](const PendingReply& r) { return r.pid == pid && !r.pulled; });
  }
  outbox.insert(at, reply);

  long dropped = 0;
  if (std::count_if(outbox.begin(), outbox.end(),
                    [pid](const PendingReply& r) { return r.pid == pid; }) > kRepliesPerPid) {
    // The oldest of this process's replies goes.
    outbox.erase(std::find_if(outbox.begin(), outbox.end(),
                              [pid](const PendingReply& r) { return r.pid == pid; }));
    ++dropped;
  }
  if (outbox.size() > kOutboxLimit) {
    note_unread(outbox.front().pid, 1);
    outbox.pop_front();
  }
  return dropped;
}

// Remembers a reply put on the queue, in order of age.
void note_sent(long pid, long since) {
  std::deque<SentReply>& sent = g_server.sent;
  auto at = sent.end();
  while (at != sent.begin() && std::prev(at)->since > since) --at;
  sent.insert(at, SentReply{pid, since});
  if (sent.size() > kSentLimit) sent.pop_front();
}

// When the `count` replies found on the queue for `pid` were made, in queue
// order; what was remembered of the pid's replies is forgotten. An addressee
// collects its oldest replies first, so those still queued are the newest
// sent; one found beyond what is remembered (sent by someone else, or
// forgotten) counts as made now.
std::vector<long> queued_times(long pid, std::size_t count, long now) {
  std::vector<long> mine;
  std::deque<SentReply>& sent = g_server.sent;
  for (auto it = sent.begin(); it != sent.end();) {
    if (it->pid == pid) {
      mine.push_back(it->since);
      it = sent.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<long> times(count, now);
  const std::size_t known = std::min(count, mine.size());
  for (std::size_t i = 0; i < known; ++i) times[count - known + i] = mine[mine.size() - known + i];
  return times;
}

// Takes the replies queued for `pid` off the queue, in queue order, up to
// the first message that is no reply: a process message is too long to be
// taken here and stays where it is.
void take_replies(long pid, std::vector<Payload>& out) {
  QueueMessage raw;
  for (;;) {
    const ssize_t got = vurn::sys_msgrcv(g_server.qid, &raw, kReplySize, pid, IPC_NOWAIT);
    if (got == -1) {
      if (errno == ENOMSG || errno == E2BIG) return;
      fatal("Failed to receive a message");
    }
    if (got != static_cast<ssize_t>(kReplySize)) continue;  // no reply of ours: dropped
    Payload payload;
    std::memcpy(payload.data(), raw.payload, kReplySize);
    out.push_back(payload);
  }
}

// Puts the replies taken off the queue for `pid` back through the outbox,
// each with the time it was made; those older than the maximum age, and
// all but the newest `limit`, are dropped. The number dropped.
long put_back(long pid, const std::vector<Payload>& replies, long now, std::size_t limit) {
  const std::vector<long> times = queued_times(pid, replies.size(), now);
  const std::size_t first_kept = replies.size() > limit ? replies.size() - limit : 0;
  long dropped = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i < first_kept || stale(times[i], now)) {
      ++dropped;
      continue;
    }
    dropped += keep_reply(pid, replies[i].data(), times[i], true);
  }
  return dropped;
}

// Takes one message without waiting: the payload length, or -1 with errno
// (ENOMSG when there is none).
ssize_t take(QueueMessage& raw, long type, int flags) {
  std::memset(raw.payload, 0, sizeof raw.payload);
  return vurn::sys_msgrcv(g_server.qid, &raw, sizeof raw.payload, type,
                                  flags | IPC_NOWAIT | MSG_NOERROR);
}

int entry_of_pid(long pid) {
  if (g_server.active == 0) return -1;
  for (int n = 0; n < g_server.max_users; ++n)
    if (in_use(n) && entry(n).pid == pid) return n;
  return -1;
}

}  // namespace

void send_reply(long pid, std::int32_t result, std::int32_t second) {
  std::uint8_t payload[kReplySize];
  vurn::server_reply{result, second}.encode(payload);
  note_unread(pid, keep_reply(pid, payload, now_s(), false));
  flush_outbox();
}

bool flush_outbox() {
  bool made_room = false;
  while (!g_server.outbox.empty()) {
    const PendingReply& reply = g_server.outbox.front();
    if (!process_alive(reply.pid)) {
      g_server.outbox.pop_front();
      continue;
    }
    if (stale(reply.since, now_s())) {
      note_unread(reply.pid, 1);  // nobody made room for it in all that time
      g_server.outbox.pop_front();
      continue;
    }
    QueueMessage raw;
    raw.mtype = reply.pid;
    std::memcpy(raw.payload, reply.payload, kReplySize);
    if (vurn::sys_msgsnd(g_server.qid, &raw, kReplySize, IPC_NOWAIT) == 0) {
      note_sent(reply.pid, reply.since);
      g_server.outbox.pop_front();
      continue;
    }
    if (errno != EAGAIN) fatal("Failed to send a message");
    // Full: make room once by the queue-full rules, else wait for requests
    // to be taken off the queue.
    if (made_room || !drop_oldest_message()) return false;
    made_room = true;
  }
  return true;
}

bool drop_oldest_message() {
  g_queue_full = 0;
  msqid_ds info{};
  const unsigned long queued =
      ::msgctl(g_server.qid, IPC_STAT, &info) == 0 ? info.msg_qnum : 0;
  bool discarded = false;
  QueueMessage raw;
  for (unsigned long seen = 0; seen <= queued && !discarded; ++seen) {
    // The oldest message that is not a request.
    const ssize_t got = take(raw, vurn::kRequestMessageType, MSG_EXCEPT);
    if (got == -1) {
      if (errno == ENOMSG) break;
      fatal("Failed to receive a message");
    }
    const long pid = raw.mtype;
    debug("queue full, removed oldest message to pid %ld", pid);
    if (got == static_cast<ssize_t>(kReplySize) && process_alive(pid)) {
      // Owed to a live process: its replies are sent again later, unless
      // they are too old or it has more replies owed than any client reads.
      // Then it does not read, and what is queued for it goes.
      std::vector<Payload> replies(1);
      std::memcpy(replies[0].data(), raw.payload, kReplySize);
      take_replies(pid, replies);
      const long dropped = put_back(pid, replies, now_s(), kRepliesPerPid);
      if (dropped == 0) continue;
      note_unread(pid, dropped);
      purge_messages_for_pid(pid);
      discarded = true;
      continue;
    }
    discarded = true;
    if (got != static_cast<ssize_t>(kMessageSize)) continue;  // a reply to nobody, or a stray

    vurn::process_message message;
    message.decode(raw.payload);
    const int user = entry_of_pid(pid);
    if (user == -1) {
      debug("message sent to pid %ld, pid not in usertable", pid);
      purge_messages_for_pid(pid);
    } else if (!process_alive(pid)) {
      delete_user_number(user);
    } else if (std::time(nullptr) - message.send_time > g_server.max_msg_age_s) {
      purge_messages_for_pid(pid);
    }
  }
  return discarded;
}

void purge_messages_for_pid(long pid) {
  if (pid == 0)
    debug("Dumping all messages on message queue...");
  else
    debug("Dumping all messages sent to pid %ld...", pid);
  const bool keep_live_replies = pid != 0 && process_alive(pid);
  std::vector<Payload> replies;
  int count = 0;
  QueueMessage raw;
  for (;;) {
    const ssize_t got = take(raw, pid, 0);
    if (got == -1) {
      if (errno != ENOMSG) log("msgrcv failed %s", std::strerror(errno));
      break;
    }
    if (keep_live_replies && got == static_cast<ssize_t>(kReplySize)) {
      Payload payload;
      std::memcpy(payload.data(), raw.payload, kReplySize);
      replies.push_back(payload);
      continue;
    }
    if (got == 0) continue;  // a wake-up the server sent itself
    ++count;
    if (debugging()) {
      vurn::process_message message;
      message.decode(raw.payload);
      debug("%d) destpid: %ld, senderpid: %d, msgtype: %d %.*s MESSAGE time: %s\n", count,
            raw.mtype, message.sender_pid, message.kind,
            static_cast<int>(kind_name(message.kind).size()), kind_name(message.kind).data(),
            ctime_text(message.send_time));
    }
  }
  if (pid == 0)
    g_server.sent.clear();
  else
    note_unread(pid, put_back(pid, replies, now_s(), replies.size()));
  if (count == 0) debug("No messages on message queue");
}

void take_back_stale_replies(long now) {
  std::deque<SentReply>& sent = g_server.sent;
  while (!sent.empty() && stale(sent.front().since, now)) {
    const long pid = sent.front().pid;
    std::vector<Payload> replies;
    take_replies(pid, replies);
    if (!replies.empty()) debug("taking back %zu replies to pid %ld", replies.size(), pid);
    // Those of a process that is gone are never collected.
    const std::size_t limit = process_alive(pid) ? replies.size() : 0;
    note_unread(pid, put_back(pid, replies, now, limit));
  }
}

long next_stale_reply_time() {
  if (g_server.sent.empty()) return 0;
  return g_server.sent.front().since + g_server.max_msg_age_s + 1;
}

}  // namespace tallyd
