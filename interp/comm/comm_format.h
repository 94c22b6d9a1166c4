// The records exchanged with the communications administrator (over named
// pipes) and with the line programs (over two private message queues), and
// the result codes of the line calls. Frozen: the administrator and the
// line programs read and write these bytes.
//
// Administrator request, 284 bytes, written whole to the command pipe:
//
//   OFFSET  SIZE  MEANING
//   0       4     pid of the interpreter (little-endian)
//   4       1     command (AdminCommand)
//   5       1     line (channel) number
//   6       20    line name, NUL-terminated when shorter (configure, delete, open)
//   26      256   configuration bytes (configure, control)
//   282     2     spare, 0
//
// Administrator reply, 264 bytes, read whole from the reply pipe:
//
//   OFFSET  SIZE  MEANING
//   0       4     pid
//   4       1     command
//   5       1     result, 0 success
//   6       256   the line's configuration; its byte 1 (reply byte 7) is the
//                 line type (1 bisynchronous, 2 asynchronous)
//   262     2     spare
//
// Line message: the host's 8-byte `long` type (the interpreter's pid), then
// the text. Text offsets below; the sizes passed to msgsnd count text bytes.
//
//   TEXT  MEANING
//   0     command (LineCommand)
//   1     line number (0 in the open message)
//   2     read: maximum length (0 means 256); write: length; control: the
//         value of functions 16 and 21, else 0
//   3     read: 1 when a terminator list follows; write: terminator byte
//         (255 none); control: function
//   4..   open: the 256 configuration bytes; read: the terminator list up to
//         and including its 255; write: the bytes; control: 256 bytes where
//         the function takes them
//
// Line reply (at most 260 text bytes, any type): 0 echo of the command;
// 1 result, 0 success; 2 length; 3 terminator (read) or count (control);
// 4.. data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace interp::comm {

inline constexpr int kConfigBytes = 256;
inline constexpr int kLineNameBytes = 20;
inline constexpr int kLineDataBytes = 256;
inline constexpr int kLineHeaderBytes = 4;  // command, line, length, flag
inline constexpr int kLineTextBytes = kLineHeaderBytes + kLineDataBytes;
inline constexpr int kConfigLineType = 1;   // the line type's byte in the configuration

struct comm_admin_request {
  std::int32_t pid;                  // 0
  std::uint8_t command;              // 4: AdminCommand
  std::uint8_t line;                 // 5
  char name[kLineNameBytes];         // 6
  std::uint8_t config[kConfigBytes]; // 26
  std::uint8_t spare[2];             // 282
};
static_assert(sizeof(comm_admin_request) == 284);
static_assert(offsetof(comm_admin_request, command) == 4 && offsetof(comm_admin_request, line) == 5);
static_assert(offsetof(comm_admin_request, name) == 6 && offsetof(comm_admin_request, config) == 26);
static_assert(offsetof(comm_admin_request, spare) == 282);

struct comm_admin_reply {
  std::int32_t pid;                  // 0
  std::uint8_t command;              // 4
  std::uint8_t result;               // 5
  std::uint8_t config[kConfigBytes]; // 6
  std::uint8_t spare[2];             // 262
};
static_assert(sizeof(comm_admin_reply) == 264);
static_assert(offsetof(comm_admin_reply, result) == 5 && offsetof(comm_admin_reply, config) == 6);
static_assert(offsetof(comm_admin_reply, spare) == 262);

// A line message or reply as msgsnd and msgrcv take it.
struct comm_line_message {
  long type;                           // the interpreter's pid
  std::uint8_t command;                // text 0: LineCommand; the echo in a reply
  std::uint8_t line;                   // text 1; the result in a reply
  std::uint8_t length;                 // text 2
  std::uint8_t flag;                   // text 3: terminator, read flag, function, count
  std::uint8_t data[kLineDataBytes];   // text 4..
};
static_assert(sizeof(long) == 8 && offsetof(comm_line_message, command) == 8);
static_assert(offsetof(comm_line_message, data) - offsetof(comm_line_message, command) == kLineHeaderBytes);
static_assert(sizeof(comm_line_message) - offsetof(comm_line_message, command) >= kLineTextBytes);

// Frozen: the administrator's commands.
enum class AdminCommand : std::uint8_t {
  kSessionConfig = 3,  // the configuration of a direct session (the value 3)
  kOpen = '4',
  kClose = '5',
  kConfigure = 'C',
  kDelete = 'D',
  kControl = 'E',
  kLeaving = 'P',      // the interpreter ends
};

// Frozen: the line programs' commands.
enum class LineCommand : std::uint8_t {
  kSessionStart = 1,
  kSessionEnd = 2,
  kOpen = '4',
  kClose = '5',
  kRead = '6',
  kWrite = '7',
  kBackspace = '8',
  kRewind = '9',
  kWind = ':',
  kEof = ';',
  kControl = 'E',
};

// Text sizes of the messages that have one fixed size.
inline constexpr int kOpenMessageBytes = kLineHeaderBytes + kConfigBytes;  // 260
inline constexpr int kShortMessageBytes = 2;    // close and the positioning commands
inline constexpr int kSessionMessageBytes = 6;  // start and end of a direct session
inline constexpr int kControlBytes = kLineHeaderBytes;
inline constexpr int kControlDataBytes = kLineHeaderBytes + kLineDataBytes;

inline constexpr std::uint8_t kNoTerminator = 255;
inline constexpr std::uint8_t kListEnd = 255;  // ends a terminator list

// Results of the line calls (c_status, then STATUS); a result byte of the
// administrator or a line program passes through as it is.
namespace result {
inline constexpr int kNotOpen = 6;
inline constexpr int kNotSupported = 7;
inline constexpr int kBadLineType = 25;
inline constexpr int kNoMemory = 41;
inline constexpr int kBadControlData = 51;
inline constexpr int kReplyPipeRead = 105;
inline constexpr int kCommandPipeWrite = 106;
inline constexpr int kPipeOpen = 109;
inline constexpr int kForkFailed = 111;
inline constexpr int kQueueCreate = 115;
inline constexpr int kSendFailed = 116;     // 't'
inline constexpr int kReceiveFailed = 117;  // 'u'
inline constexpr int kPipeCreate = 118;
// The direct session.
inline constexpr int kCaptureWrite = 106;
inline constexpr int kCaptureUnusable = 217;
}  // namespace result

}  // namespace interp::comm
