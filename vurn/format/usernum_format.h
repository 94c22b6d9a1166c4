// What travels between the user-number server and its clients: the IPC keys,
// the request, the reply and the process message on the server's queue, and
// the layout of the shared user table. Shared by the client (interp/data),
// the server (tallyd) and every program that reads the table; it lies below
// them all, beside the library's own shared tables (shm_format.h).
//
// Frozen: every layout here is read by peer processes.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "vurn/format/coding.h"

namespace vurn {

// System V keys of the objects the server creates.
inline constexpr key_t kUsernumQueueKey = 0x03333537;  // message queue
inline constexpr key_t kUserTableKey = 0x02333537;     // user table segment
inline constexpr key_t kGregSemKey = 0x01474747;       // G-register semaphore

// Message types on the queue: requests are type 1; a reply or a process
// message carries the pid of the process it is for. A reply and a process
// message for the same process differ only in length.
inline constexpr long kRequestMessageType = 1;

// ---------------------------------------------------------------------------
// Little-endian fields, in the byte order of vurn/format/coding.h; at[0..3]
// must exist.

inline void put_le32(std::uint8_t* at, std::int32_t value) {
  vurn::store_le32(reinterpret_cast<std::byte*>(at), static_cast<std::uint32_t>(value));
}

inline std::int32_t get_le32(const std::uint8_t* at) {
  return static_cast<std::int32_t>(vurn::load_le32(reinterpret_cast<const std::byte*>(at)));
}

// Copies `text` into a fixed field of `size` bytes: at most size - 1
// characters, the rest NULs.
inline void put_text(std::uint8_t* at, std::size_t size, std::string_view text) {
  std::memset(at, 0, size);
  std::memcpy(at, text.data(), text.size() < size ? text.size() : size - 1);
}

// The text of a fixed field, up to its first NUL or its end.
inline std::string_view get_text(const std::uint8_t* at, std::size_t size) {
  const void* nul = std::memchr(at, 0, size);
  const std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - at) : size;
  return {reinterpret_cast<const char*>(at), len};
}

// ---------------------------------------------------------------------------
// Request (message type 1), 72 bytes:
//
//   OFFSET SIZE MEANING
//        0    4 sender pid
//        4    4 request type (RequestType)
//        8   64 data, by type: words of 4 bytes, or AssignData for type 1

enum class RequestType : std::int32_t {
  kAssignUser = 1,    // data: AssignData                  → user number, -1 none
  kDeleteUser = 2,    // data: user                        → 0 freed, -1 not in use
  kFindUser = 3,      // data: pid                         → user of that pid, -1
  kAbortServer = 4,   // no data                           → no reply, the server ends
  kAssignDevice = 5,  // data: user, device (0 = give up)  → 1 done; 0 and the holder
  kMoveDevice = 6,    // data: from user, to user          → 1
  kAttachUser = 7,    // data: pid                         → the user taken over, -1
  kUpdateOper = 8,    // data: user, oper                  → 1 updated, 0 not in use
};

inline constexpr std::size_t kRequestSize = 72;
inline constexpr std::size_t kRequestDataOffset = 8;
inline constexpr std::size_t kRequestDataSize = 64;

struct server_request {
  std::int32_t sender_pid = 0;
  std::int32_t type = 0;
  std::array<std::uint8_t, kRequestDataSize> data{};

  std::int32_t word(std::size_t i) const { return get_le32(&data[4 * i]); }
  void set_word(std::size_t i, std::int32_t value) { put_le32(&data[4 * i], value); }

  void encode(std::uint8_t out[kRequestSize]) const {
    put_le32(out, sender_pid);
    put_le32(out + 4, type);
    std::memcpy(out + kRequestDataOffset, data.data(), kRequestDataSize);
  }
  void decode(const std::uint8_t in[kRequestSize]) {
    sender_pid = get_le32(in);
    type = get_le32(in + 4);
    std::memcpy(data.data(), in + kRequestDataOffset, kRequestDataSize);
  }
};

// Data of a type-1 request (ASSIGN USER NUMBER), from request byte 8:
//
//   OFFSET SIZE MEANING (offsets within the data)
//        0    4 kind: 1 interactive user, 2 RELEASE TERMINAL child, 3 host-command child
//        4    4 count of preferred numbers, 1..6
//        8   24 preferred[6]; -1 = any free number
//       32    4 oper number
//       36   10 login name, NUL-terminated, at most 9 characters
//       46   18 tty name without "/dev/", NUL-terminated, at most 14 characters
inline constexpr int kPreferredMax = 6;
inline constexpr std::size_t kLoginField = 10;
inline constexpr std::size_t kTtyField = 18;
inline constexpr std::size_t kLoginSent = 9;
inline constexpr std::size_t kTtySent = 14;

struct AssignData {
  std::int32_t kind = 0;
  std::int32_t count = 1;
  std::array<std::int32_t, kPreferredMax> preferred{-1, -1, -1, -1, -1, -1};
  std::int32_t oper = 0;
  std::array<char, kLoginField> login{};  // NUL-terminated
  std::array<char, kTtyField> tty{};      // NUL-terminated

  void encode(server_request& request) const {
    std::uint8_t* d = request.data.data();
    put_le32(d, kind);
    put_le32(d + 4, count);
    for (int i = 0; i < kPreferredMax; ++i) put_le32(d + 8 + 4 * i, preferred[static_cast<std::size_t>(i)]);
    put_le32(d + 32, oper);
    std::memcpy(d + 36, login.data(), kLoginField);
    std::memcpy(d + 46, tty.data(), kTtyField);
  }
  void decode(const server_request& request) {
    const std::uint8_t* d = request.data.data();
    kind = get_le32(d);
    count = get_le32(d + 4);
    for (int i = 0; i < kPreferredMax; ++i) preferred[static_cast<std::size_t>(i)] = get_le32(d + 8 + 4 * i);
    oper = get_le32(d + 32);
    std::memcpy(login.data(), d + 36, kLoginField);
    std::memcpy(tty.data(), d + 46, kTtyField);
    login.back() = '\0';  // a peer's field need not be terminated
    tty.back() = '\0';
  }
};
static_assert(36 + kLoginField + kTtyField == kRequestDataSize);

// ---------------------------------------------------------------------------
// Reply (message type = the requester's pid), 8 bytes:
//
//   OFFSET SIZE MEANING
//        0    4 result
//        4    4 second value: for type 5 the holder of the device, else -1

inline constexpr std::size_t kReplySize = 8;

struct server_reply {
  std::int32_t result = 0;
  std::int32_t second = -1;

  void encode(std::uint8_t out[kReplySize]) const {
    put_le32(out, result);
    put_le32(out + 4, second);
  }
  void decode(const std::uint8_t in[kReplySize]) {
    result = get_le32(in);
    second = get_le32(in + 4);
  }
};

// ---------------------------------------------------------------------------
// Process message (message type = the destination pid), 272 bytes:
//
//   OFFSET SIZE MEANING
//        0    4 sender pid (filled by the sender)
//        4    4 send time, seconds since the epoch (filled by the sender)
//        8    4 kind (MessageKind)
//       12  260 data, by kind

enum class MessageKind : std::int32_t {
  kBroadcast = 10,       // NUL-terminated text, at most 80 characters
  kAbort = 11,           // none
  kPurgeProgram = 12,    // volume, library, program
  kAskUserPage = 13,     // page number, -1 = the GOSUB stack
  kReturnUserPage = 14,  // u8 status, then the page
  kDebug = 15,           // sub-function, value, NUL-terminated name
};

inline constexpr std::size_t kMessageSize = 272;
inline constexpr std::size_t kMessageDataOffset = 12;
inline constexpr std::size_t kMessageDataSize = 260;

struct process_message {
  std::int32_t sender_pid = 0;
  std::int32_t send_time = 0;
  std::int32_t kind = 0;
  std::array<std::uint8_t, kMessageDataSize> data{};

  std::int32_t word(std::size_t i) const { return get_le32(&data[4 * i]); }
  void set_word(std::size_t i, std::int32_t value) { put_le32(&data[4 * i], value); }

  void encode(std::uint8_t out[kMessageSize]) const {
    put_le32(out, sender_pid);
    put_le32(out + 4, send_time);
    put_le32(out + 8, kind);
    std::memcpy(out + kMessageDataOffset, data.data(), kMessageDataSize);
  }
  void decode(const std::uint8_t in[kMessageSize]) {
    sender_pid = get_le32(in);
    send_time = get_le32(in + 4);
    kind = get_le32(in + 8);
    std::memcpy(data.data(), in + kMessageDataOffset, kMessageDataSize);
  }
};

// A System V message as msgsnd and msgrcv see it: the host's long type, then
// the payload. Big enough for the largest payload with room to spare, so a
// receiver can tell an over-long stray message from a real one.
inline constexpr std::size_t kQueueBufferSize = 512;
struct QueueMessage {
  long mtype = 0;
  std::uint8_t payload[kQueueBufferSize] = {};
};

// ---------------------------------------------------------------------------
// The shared user table, 272 + 44 * maximum users bytes:
//
//   OFFSET SIZE MEANING
//        0   20 ten i16 G registers G0..G9, 255 at creation
//       20  204 reserved
//      224    4 maximum users
//      228 44*n user_entry, indexed by user number

inline constexpr std::size_t kUserTableHeaderSize = 272;
inline constexpr std::size_t kGregCount = 10;
inline constexpr std::size_t kMaxUsersOffset = 224;
inline constexpr std::size_t kUserEntriesOffset = 228;
inline constexpr int kDefaultMaxUsers = 256;

// One user number. Written by the server only.
//
//   OFFSET SIZE MEANING
//        0   12 login name of the holder, NUL-terminated
//       12    4 pid of the holder
//       16    1 kind: 0 free; 1 interactive; 2 RELEASE TERMINAL child; 3 host-command child
//       17    3 spare
//       20    4 device number held, 0 none
//       24   16 terminal line, NUL-terminated
//       40    4 oper number
struct user_entry {
  char name[12];
  std::int32_t pid;
  std::uint8_t kind;
  std::uint8_t spare[3];
  std::int32_t device;
  char tty[16];
  std::int32_t oper;
};
static_assert(sizeof(user_entry) == 44);
static_assert(offsetof(user_entry, pid) == 12 && offsetof(user_entry, kind) == 16 &&
              offsetof(user_entry, device) == 20 && offsetof(user_entry, tty) == 24 &&
              offsetof(user_entry, oper) == 40);
static_assert(kUserEntriesOffset % alignof(user_entry) == 0);

inline constexpr std::size_t user_table_size(int max_users) {
  return kUserTableHeaderSize + sizeof(user_entry) * static_cast<std::size_t>(max_users);
}

}  // namespace vurn
