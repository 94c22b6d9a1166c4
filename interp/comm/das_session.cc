/*
 * Runs an interactive session between the user's terminal and a line. das_session sets the capture
 * state for the function code, then das_run fetches the configuration, starts the session and
 * alternates between at most one key and one line read. Keys go through handle_key to send_key or
 * send_answer; bytes from the line go to the screen and then to capture. g_capture outlives a
 * session, while the other state sits in a Session on the stack.
 */
#include "interp/comm/das_session.h"

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "interp/comm/comm_admin.h"
#include "interp/comm/comm_codec.h"
#include "interp/comm/comm_format.h"
#include "interp/comm/comm_lines.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/term_port.h"
#include "interp/statements/systask.h"
#include "interp/term/byte_source.h"
#include "interp/term/keyboard.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::comm {

namespace {

constexpr int kKeyWaitMs = 50;  // the longest the line goes unread

constexpr std::uint8_t kEsc = 0x9B;  // ESC with bit 7
constexpr std::uint8_t kCr = 0x8D;   // CR with bit 7
constexpr std::uint8_t kRecordSeparator = 30;
constexpr std::uint8_t kDocumentCr = 0x9E;  // the record separator with bit 7
constexpr std::uint8_t kBell = 0x87;
constexpr std::uint8_t kShownAs = '>' | 0x80;
constexpr std::uint8_t kFirstPrintable = 0xA0;
constexpr std::uint8_t kLastKept = 0xFE;
constexpr int kEndByDigit = 50;
// Lies outside the end codes 0 and 51 to 59, so an end with 0 can be told from a session still
// running.
constexpr int kSessionRunning = -1;

// Configuration bytes.
constexpr int kEchoByte = 17;
constexpr int kControlFormByte = 20;
constexpr int kAnswerByte = 34;
constexpr int kAnswerMax = 20;

constexpr std::uint8_t kEmptyList[] = {kListEnd};

struct Capture {
  bool on = false;
  int mode = kCaptureAsIs;
};
// Shared by the whole process, because das_capture_mode reports the mode after a session has
// ended; the end of a session clears the on flag alone.
Capture g_capture;

struct Session {
  int line = 0;
  int channel = 0;
  bool capture_possible = false;
  std::uint8_t config[kConfigBytes] = {};
  bool escape_pending = false;
  int end = kSessionRunning;  // the code an end key chose
};

void to_terminal(const std::uint8_t* bytes, std::size_t n) {
  (void)statements::raw_output(bytes, static_cast<int>(n), statements::rawout::kEightBit);
}

// n bytes into the capture channel when capture is on. 0, 217 or 106.
int capture(const Session& s, const std::uint8_t* bytes, std::size_t n) {
  if (!g_capture.on) return 0;
  std::uint8_t kept[kLineDataBytes];
  std::size_t k = 0;
  for (std::size_t i = 0; i < n && k < sizeof kept; ++i) {
    std::uint8_t b = bytes[i];
    if (g_capture.mode == kCaptureFiltered) {
      // Bit 7 is set before the tests, so 0x0D and 0x8D both become 30, 0x41 is kept as 0xC1, and
      // 0x0A turns into 0x8A and is dropped. A 30 becomes 0x9E here and 30 again below.
      b |= 0x80;
      if (b == kCr || b == kDocumentCr) {
        b = kRecordSeparator;
      } else if (b < kFirstPrintable || b > kLastKept) {
        continue;
      }
    }
    kept[k++] = b;
  }
  // Tested before capture_possible: a piece that filters down to nothing is no error even when the
  // channel cannot be used.
  if (k == 0) return 0;
  if (!s.capture_possible) return result::kCaptureUnusable;
  const std::uint8_t saved_term = core::page().term;
  const std::int32_t saved_c_term = c_term;
  core::page().term = kNoTerminator;
  c_term = kNoTerminator;
  if (c_writchan(reinterpret_cast<char*>(kept), static_cast<int>(k), s.channel) == 0)
    return result::kCaptureWrite;
  core::page().term = saved_term;
  c_term = saved_c_term;
  return 0;
}

// An ordinary key k (bit 7 set): echoed, captured and sent. 0 or an error.
int send_key(const Session& s, std::uint8_t k) {
  if (s.config[kEchoByte] != 0) {
    std::uint8_t echo[2] = {k, 0};
    std::size_t n = 1;
    // With bit 7 set, control keys lie below 0xA0: 0x81 is echoed as the two bytes 0xBE and 0xC1.
    // CR is excepted and reaches the screen as itself.
    if (k < kFirstPrintable && k != kCr && s.config[kControlFormByte] != 0) {
      echo[0] = kShownAs;
      echo[1] = static_cast<std::uint8_t>(k | 0x40);
      n = 2;
    }
    to_terminal(echo, n);
    // The screen needs the CR itself, so it turns into the record separator only after
    // to_terminal, and before capture, which would keep 0x8D in the as-is mode.
    for (std::size_t i = 0; i < n; ++i)
      if (echo[i] == kCr) echo[i] = kRecordSeparator;
    if (const int code = capture(s, echo, n); code != 0) return code;
  }
  if (k == kCr) return core::comm_write(s.line, "", 0, kRecordSeparator);
  const char byte = static_cast<char>(k);
  return core::comm_write(s.line, &byte, 1, kNoTerminator);
}

int send_answer(const Session& s) {
  const std::uint8_t* answer = s.config + kAnswerByte;
  if (answer[0] == 0) return 0;
  int n = 0;
  // Counts up to and including the first byte with bit 7 clear, which ends the string: C1 C2 43
  // gives n = 3. Without such a byte the count stops at 20.
  while (n < kAnswerMax && (answer[n++] & 0x80) != 0) {
  }
  return core::comm_write(s.line, reinterpret_cast<const char*>(answer), n, kNoTerminator);
}

// One key as read. 0 or an error; s.end set by an end key.
int handle_key(Session& s, int key) {
  const std::uint8_t k = key == kRecordSeparator ? kRecordSeparator : static_cast<std::uint8_t>(key | 0x80);
  if (!s.escape_pending) {
    if (k == kEsc) {
      s.escape_pending = true;
      return 0;
    }
    return send_key(s, k);
  }
  // Cleared before the switch, so one ESC covers just the next key; ESC ESC sends a single ESC and
  // leaves nothing pending.
  s.escape_pending = false;
  const int c = k & 0x7F;
  switch (c) {
    case kEsc & 0x7F:
      return send_key(s, kEsc);
    case 'A': case 'a':
      return send_answer(s);
    case 'B': case 'b':
      return 0;
    case 'D': case 'E': case 'd': case 'e':
      s.end = 0;
      return 0;
    case 'Q': case 'q':
      g_capture.on = true;
      return 0;
    case 'S': case 's':
      g_capture.on = false;
      return 0;
    default:
      if (c >= '1' && c <= '9') {
        s.end = kEndByDigit + (c - '0');
      } else {
        to_terminal(&kBell, 1);
      }
      return 0;
  }
}

enum class KeyWait { kNone, kKey, kGone };

// Waits a short while for a key on the current port.
KeyWait wait_for_key() {
  if (core::kbd_poll() != 0) return KeyWait::kKey;
  const int revents = vurn::sys_poll_one(term::port_fd_raw(term::g_term.port), POLLIN, kKeyWaitMs);
  if (revents <= 0) return KeyWait::kNone;
  // Tested before a hang-up is concluded, so keys still readable when the port hangs up are taken
  // first.
  if ((revents & POLLIN) != 0) return KeyWait::kKey;
  return KeyWait::kGone;  // hung up: no key will come
}

// A session message (command 1 or 2) and its reply: 0 or the failure.
int session_message(int line, LineCommand command) {
  comm_line_message m{};
  m.type = static_cast<long>(::getpid());
  m.command = static_cast<std::uint8_t>(command);
  m.line = static_cast<std::uint8_t>(line);
  LineReply reply;
  const int code = line_exchange(line, m, kSessionMessageBytes, &reply);
  return code != 0 ? code : reply.result;
}

int das_run(int line, int channel, bool capture_possible) {
  Session s;
  s.line = line;
  s.channel = channel;
  s.capture_possible = capture_possible;
  comm_admin_reply config{};
  // Fetched before the session starts and before the terminal changes, so a failure here or in the
  // start message returns with nothing to undo.
  if (const int code = admin_call(admin_request(AdminCommand::kSessionConfig, line), &config); code != 0)
    return code;
  std::memcpy(s.config, config.config, kConfigBytes);
  if (const int code = session_message(line, LineCommand::kSessionStart); code != 0) return code;

  const int port = term::kPortUser;
  // Noted before port_raw_mode changes the port, because the way back differs: a raw port gets its
  // old read mode again, another is restored.
  const bool was_raw = term::port_is_raw(port);
  const int old_read_mode = term::port_read_mode(port);
  term::port_raw_mode(port, 0);

  int code = 0;
  while (code == 0 && s.end == kSessionRunning) {
    if (core::g_proc.shutdown_pending != 0) break;  // the stop is carried out after the statement
    const KeyWait waited = wait_for_key();
    if (waited == KeyWait::kGone) break;
    if (waited == KeyWait::kKey) {
      const int key = term::mgetchar();
      // mgetchar can come back without a byte; no_byte then keeps its value from being handled as
      // a key, and the line is still read in this round.
      if (term::g_term.no_byte == 0) code = handle_key(s, key);
      if (code != 0 || s.end != kSessionRunning) break;
    }
    std::uint8_t from_line[kLineDataBytes];
    code = core::comm_read(line, reinterpret_cast<char*>(from_line), kEmptyList, kLineDataBytes - 1);
    if (code == 0 && c_strl > 0) {
      to_terminal(from_line, static_cast<std::size_t>(c_strl));
      code = capture(s, from_line, static_cast<std::size_t>(c_strl));
    }
  }

  if (was_raw) {
    term::port_raw_mode(port, old_read_mode);
  } else {
    term::port_restore_mode(port);
  }
  g_capture.on = false;
  // Sent on every way out of the loop, since the session was started above. Its failure takes
  // precedence over the loop's code; after a hang-up or a stop without an error the result is 0.
  const int leaving = session_message(line, LineCommand::kSessionEnd);
  if (leaving != 0) return leaving;
  if (code != 0) return code;
  return s.end == kSessionRunning ? 0 : s.end;
}

}  // namespace

int das_session(int line, int channel, int function, bool capture_possible) {
  switch (function) {
    case 4:
      g_capture = {true, kCaptureAsIs};
      break;
    case 5:
      g_capture.on = false;
      break;
    case 6:
      break;
    case 8:
      g_capture = {true, kCaptureFiltered};
      break;
    case 14:
      g_capture.mode = kCaptureAsIs;
      break;
    case 15:
      g_capture.mode = kCaptureFiltered;
      break;
    default:
      return result::kNotSupported;
  }
  const int result = das_run(line, channel, capture_possible);
  g_capture.on = false;  // also after a session that could not start
  return result;
}

bool das_capture_on() { return g_capture.on; }
int das_capture_mode() { return g_capture.mode; }

}  // namespace interp::comm
