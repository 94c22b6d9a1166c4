// A minimal client of the user-number server's request protocol (message
// queue 0x03333537, request type 1 and 2, replies typed with our pid) and of
// its user table, used until the user-number client of the data part takes
// over these functions.
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/syserr.h"
#include "interp/core/usernum_client.h"

namespace interp::core {

namespace {

constexpr key_t kQueueKey = 0x03333537;
constexpr key_t kUserTableKey = 0x02333537;

// The payload holds the pid at 0, the request type at 4 and up to 64 bytes of data from 8; mtype
// is not counted in the size given to msgsnd.
struct RequestMsg {
  long mtype;
  unsigned char payload[72];
};

struct ReplyMsg {
  long mtype;
  unsigned char payload[8];
};

// A failed look-up leaves -1 here, so the missing server is reported once and later requests fail
// in msgsnd.
int g_queue = 0;  // 0: not looked up
void* g_table = nullptr;

// Low byte first, whatever the host's order: 258 is stored as 02 01 00 00 and -1 as four FF bytes.
void put_i32(unsigned char* p, std::int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> (8 * i));
}

std::int32_t get_i32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int32_t>(v);
}

// One request and its reply: 0, -2 without queue, or the failed call's result.
int exchange(int type, const unsigned char* data, std::size_t data_len, std::int32_t* result) {
  if (g_queue == 0) {
    g_queue = ::msgget(kQueueKey, 0);
    if (g_queue == -1) {
      syserr(kModeReport, err::kNoServer);
      return -2;
    }
  }
  // Zeroed, so data shorter than 64 bytes is followed by zeros; data_len must not exceed 64.
  RequestMsg req{};
  req.mtype = 1;
  put_i32(req.payload, static_cast<std::int32_t>(::getpid()));
  put_i32(req.payload + 4, type);
  std::memcpy(req.payload + 8, data, data_len);
  int r;
  do {
    r = ::msgsnd(g_queue, &req, sizeof req.payload, 0);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return r < 0 ? r : -1;
  ReplyMsg reply{};
  ssize_t got;
  do {
    // Selecting by our pid leaves other processes' replies in the queue; MSG_NOERROR cuts a longer
    // reply to 8 bytes instead of failing.
    got = ::msgrcv(g_queue, &reply, sizeof reply.payload, ::getpid(), MSG_NOERROR);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  *result = get_i32(reply.payload);
  return 0;
}

}  // namespace

int usernum_get_user_number(int kind, int out[2]) {
  unsigned char data[64] = {};
  std::int32_t result = -1;
  // Request 7 carries only the pid, and its reply is the number taken over; a negative reply goes
  // back to the caller.
  if (kind == 1 && g_settings.user_request_pid != 0) {
    put_i32(data, g_settings.user_request_pid);
    if (exchange(7, data, 4, &result) != 0) return -2;
    if (result < 0) return result;
    out[0] = result;
    out[1] = g_machine.oper;
    return 0;
  }
  put_i32(data, kind);
  put_i32(data + 4, 1);          // one preferred number
  put_i32(data + 8, -1);         // any free number
  // Fills the remaining five of six number slots, at offsets 12 to 28, ending just below the oper
  // number at 32.
  for (int i = 1; i < 6; ++i) put_i32(data + 8 + 4 * i, -1);
  put_i32(data + 32, g_machine.oper);
  // Copies at most 9 bytes, to offsets 36-44; the zeroed buffer behind them ends a longer name.
  std::strncpy(reinterpret_cast<char*>(data + 36), g_proc.login_name.c_str(), 9);
  if (exchange(1, data, sizeof data, &result) != 0) return -2;
  out[0] = result;
  out[1] = g_machine.oper;
  return result >= 1 ? 0 : result;
}

int usernum_release_user(int user) {
  unsigned char data[4];
  put_i32(data, user);
  std::int32_t result = -1;
  if (exchange(2, data, sizeof data, &result) != 0) return -2;
  return result;
}

int usernum_usertable_attach() {
  if (g_table != nullptr) return 0;
  // Without IPC_CREAT this finds only an existing segment, and fails if that is smaller than 272
  // bytes.
  const int id = ::shmget(kUserTableKey, 272, 0600);
  if (id < 0) return -2;
  void* base = ::shmat(id, nullptr, 0);
  if (base == reinterpret_cast<void*>(-1)) return -2;
  g_table = base;
  return 0;
}

// Pointers obtained from usernum_usertable_base are invalid after this; a second call does
// nothing.
void usernum_usertable_detach() {
  if (g_table != nullptr) ::shmdt(g_table);
  g_table = nullptr;
}

std::uint8_t* usernum_usertable_base() { return static_cast<std::uint8_t*>(g_table); }

void usernum_login_name(char* out, std::size_t size) {
  if (size == 0) return;
  // Leaves an empty string when the user has no passwd entry; a long name is cut to size - 1
  // characters.
  out[0] = 0;
  if (const passwd* pw = ::getpwuid(::getuid())) {
    std::strncpy(out, pw->pw_name, size - 1);
    out[size - 1] = 0;
  }
  ::endpwent();
}

}  // namespace interp::core
