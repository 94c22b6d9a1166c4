#include "tallyd/requests.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

#include "tallyd/log.h"
#include "tallyd/queue.h"
#include "tallyd/server.h"
#include "tallyd/server_state.h"

namespace tallyd {
namespace {

using vurn::AssignData;
using vurn::RequestType;
using vurn::server_request;

// Preferred-number counts are taken modulo this before at most six are used.
constexpr int kCountModulus = 24;

// Every non-zero multiple of 255 is reserved: never handed out.
constexpr bool reserved_number(int n) { return n != 0 && n % 255 == 0; }

// Type names of the debug line about a handled request; types 7 and 8 have
// none of their own.
constexpr std::array<std::string_view, 7> kRequestNames = {
    "INVALID",          "ASSIGN USER NUMBER",   "DELETE USER NUMBER", "FIND USER NUMBER",
    "ABORT SERVER",     "ASSIGN DEVICE NUMBER", "MOVE DEVICE NUMBER"};

std::string_view request_name(int type) {
  return type >= 1 && type <= 6 ? kRequestNames[static_cast<std::size_t>(type)] : kRequestNames[0];
}

// ---------------------------------------------------------------------------
// Who may act on whose entry.

// The real uid of a process, from /proc; false when it cannot be read.
bool real_uid_of(long pid, uid_t* uid) {
  if (pid <= 0) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    char* end = nullptr;
    const unsigned long value = std::strtoul(line.c_str() + 4, &end, 10);
    if (end == line.c_str() + 4) return false;
    *uid = static_cast<uid_t>(value);
    return true;
  }
  return false;
}

// A request from `sender` that acts on an entry held by `holder` is accepted
// from the holder itself, from a process of the holder's user, from root, and
// for an entry whose holder is gone.
bool may_act_for(long sender, long holder) {
  if (sender == holder) return true;
  uid_t sender_uid = 0;
  if (!real_uid_of(sender, &sender_uid)) return false;
  if (sender_uid == 0) return true;
  uid_t holder_uid = 0;
  if (!real_uid_of(holder, &holder_uid)) return !process_alive(holder);
  return holder_uid == sender_uid;
}

// An entry is acted on only when free or when the sender may act for it.
bool may_change(int n, long sender) { return !in_use(n) || may_act_for(sender, entry(n).pid); }

void refused(int type, long sender) {
  g_refused_log.log("%s request from pid %ld refused", type == 2   ? "DELETE USER NUMBER"
                                         : type == 4 ? "ABORT TALLYD"
                                         : type == 6 ? "MOVE DEVICE NUMBER"
                                         : type == 7 ? "ATTACH TO USER NUMBER"
                                                     : "UPDATE OPER NUMBER",
      sender);
}

// ---------------------------------------------------------------------------
// The table.

void adjust_active_count(int delta) {
  g_server.active += delta;
  if (g_server.ping_minutes == 0) return;
  if (delta > 0 && g_server.active == 1) arm_ping();
  if (g_server.active == 0) {
    g_server.ping_at = 0;
    arm_timer();
  }
}

// A free entry, or one whose holder is gone (freed here).
bool claimable(int n) {
  if (!in_use(n)) return true;
  if (process_alive(entry(n).pid)) return false;
  delete_user_number(n);
  return true;
}

// Copies a NUL-terminated field into a smaller or equal one, cut to fit.
template <std::size_t To, std::size_t From>
void copy_text(char (&to)[To], const std::array<char, From>& from) {
  std::memset(to, 0, To);
  std::memcpy(to, from.data(), std::min(::strnlen(from.data(), From), To - 1));
}

int fill(int n, long pid, const AssignData& request) {
  vurn::user_entry& e = entry(n);
  std::memset(&e, 0, sizeof e);
  copy_text(e.name, request.login);
  e.pid = static_cast<std::int32_t>(pid);
  e.kind = static_cast<std::uint8_t>(request.kind);
  e.device = 0;
  copy_text(e.tty, request.tty);
  e.oper = request.oper;
  adjust_active_count(+1);
  return n;
}

// FBUSER: the first number tried when any free number will do.
int first_number_tried() {
  const char* text = std::getenv("FBUSER");
  if (text == nullptr) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value >= g_server.max_users) {
    debug("FBUSER environment variable corrupt");
    return 0;
  }
  return static_cast<int>(value);
}

int first_free(long pid, const AssignData& request) {
  for (int n = first_number_tried(); n < g_server.max_users; ++n)
    if (!reserved_number(n) && claimable(n)) return fill(n, pid, request);
  return -1;
}

int assign_user_number(long pid, const AssignData& request) {
  if (request.count <= 0 || request.kind < 1 || request.kind > 3) return -1;
  const int count = request.count % kCountModulus;
  for (int i = 0; i < count && i < vurn::kPreferredMax; ++i) {
    const int c = request.preferred[static_cast<std::size_t>(i)];
    if (c >= g_server.max_users || reserved_number(c)) continue;
    if (c == -1) return first_free(pid, request);
    if (c < 0) continue;
    if (claimable(c)) return fill(c, pid, request);
  }
  return first_free(pid, request);
}

int find_user(long pid) {
  for (int n = 0; n < g_server.max_users; ++n)
    if (in_use(n) && entry(n).pid == pid) return n;
  return -1;
}

// ---------------------------------------------------------------------------
// One request each; the reply's (result, second value).

struct Answer {
  std::int32_t result;
  std::int32_t second = -1;
  int user_logged;  // the user number of the debug line
};

Answer assign_device(int user, int device) {
  if (!in_range(user)) return {-1, -1, user};
  if (device == 0) {
    entry(user).device = 0;
    return {1, -1, user};
  }
  for (int n = 0; n < g_server.max_users; ++n)
    if (in_use(n) && entry(n).device == device) return {0, n, user};
  entry(user).device = device;
  return {1, -1, user};
}

Answer move_device(long sender, int from, int to) {
  if (!in_range(from) || !in_range(to)) return {0, -1, from};
  if (!may_change(from, sender) || !may_change(to, sender)) {
    refused(6, sender);
    return {0, -1, from};
  }
  entry(to).device = entry(from).device;
  entry(from).device = 0;
  return {1, -1, from};
}

Answer attach_user(long sender, long pid) {
  const int n = find_user(pid);
  if (n == -1) return {-1, -1, -1};
  if (!may_act_for(sender, pid)) {
    refused(7, sender);
    return {-1, -1, -1};
  }
  entry(n).kind = 1;
  entry(n).pid = static_cast<std::int32_t>(sender);
  debug("Attaching pid %ld to user %d", sender, n);
  return {n, -1, n};
}

Answer update_oper(long sender, int user, int oper) {
  if (!in_range(user) || !in_use(user)) return {0, -1, user};
  if (!may_change(user, sender)) {
    refused(8, sender);
    return {0, -1, user};
  }
  entry(user).oper = oper;
  debug("Updating oper number to %d", oper);
  return {1, -1, user};
}

Answer release_user(long sender, int user) {
  if (in_range(user) && !may_change(user, sender)) {
    refused(2, sender);
    return {-1, -1, user};
  }
  return {delete_user_number(user), -1, user};
}

}  // namespace

void arm_ping() {
  g_server.ping_at = 0;
  if (g_server.ping_minutes != 0 && g_server.active > 0)
    g_server.ping_at = static_cast<long>(std::time(nullptr)) + g_server.ping_minutes * 60L;
  arm_timer();
}

int delete_user_number(int n) {
  if (!in_range(n) || !in_use(n)) return -1;
  entry(n).kind = 0;
  entry(n).device = 0;
  adjust_active_count(-1);
  debug("Deleting user number %d", n);
  purge_messages_for_pid(entry(n).pid);
  return 0;
}

void ping_users() {
  if (g_server.active == 0) return;
  for (int n = 0; n < g_server.max_users; ++n) {
    if (!in_use(n) || process_alive(entry(n).pid)) continue;
    debug("user %d pid %d does not exist", n, entry(n).pid);
    delete_user_number(n);
  }
}

void handle_request(const std::uint8_t* payload) {
  server_request request;
  request.decode(payload);
  const long sender = request.sender_pid;
  if (sender <= 1) return;  // no process to answer: replies go by the sender's pid
  // The sender named in the request may be any number: a reply to a process
  // that does not exist would only wait on the queue for nobody.
  if (!process_alive(sender)) {
    debug("request from pid %ld, which does not exist: not answered", sender);
    return;
  }
  Answer answer{-1, -1, -1};
  switch (request.type) {
    case static_cast<int>(RequestType::kAssignUser): {
      AssignData data;
      data.decode(request);
      answer.result = assign_user_number(sender, data);
      answer.user_logged = answer.result;
      break;
    }
    case static_cast<int>(RequestType::kDeleteUser):
      answer = release_user(sender, request.word(0));
      break;
    case static_cast<int>(RequestType::kFindUser):
      answer.result = find_user(request.word(0));
      answer.user_logged = answer.result;
      break;
    case static_cast<int>(RequestType::kAbortServer): {
      uid_t uid = 0;
      if (real_uid_of(sender, &uid) && (uid == 0 || uid == ::getuid())) server_exit(0);
      refused(4, sender);
      return;  // no reply either way
    }
    case static_cast<int>(RequestType::kAssignDevice):
      answer = assign_device(request.word(0), request.word(1));
      break;
    case static_cast<int>(RequestType::kMoveDevice):
      answer = move_device(sender, request.word(0), request.word(1));
      break;
    case static_cast<int>(RequestType::kAttachUser):
      answer = attach_user(sender, request.word(0));
      break;
    case static_cast<int>(RequestType::kUpdateOper):
      answer = update_oper(sender, request.word(0), request.word(1));
      break;
    default:
      g_invalid_log.log("invalid message %d received from pid %ld", request.type, sender);
      break;
  }
  debug("got an %.*s message from pid %ld, user %d",
        static_cast<int>(request_name(request.type).size()), request_name(request.type).data(),
        sender, answer.user_logged);
  send_reply(sender, answer.result, answer.second);
}

}  // namespace tallyd
