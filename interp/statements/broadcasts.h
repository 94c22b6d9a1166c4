// Broadcast texts between users and the host's broadcasts to this
// terminal. A text (message kind 10, interp/statements/messages.h) is
// queued, then shown on the status line when the terminal is idle and no
// document crosses the line in the word-processing transfer mode.
#pragma once

#include <cstdint>

#include "vurn/format/usernum_format.h"

namespace interp::statements {

// The broadcast queue: at most ten texts of at most 80 characters, kept in
// fixed storage, oldest first.
inline constexpr int kBroadcastQueueMax = 10;
inline constexpr int kBroadcastTextMax = 80;
int broadcast_queue_count();
// The oldest queued text, nullptr when none.
const char* broadcast_queue_oldest();
// Appends a copy of text (its first 80 characters); the oldest is dropped
// when ten are queued.
void ev_queue_broadcast(const char* text);
// Empties the queue.
void broadcast_queue_clear();
// A received kind-10 message: its text queued, control bytes as blanks
// (nothing while host broadcasts are off or the status line is not
// allowed).
void ev_receive_broadcast(const vurn::process_message& message);

// What the terminal adapter and the word-processing machine plug in. A null
// hook is off: a native terminal has a status line and has it switched off
// by ESC c, and no transfer mode is active. The text itself is always shown
// in t630 form: with the adapter active its screen model reads those bytes
// and draws its own status line.
struct EventHooks {
  void (*status_line_off)() = nullptr;   // the adapter's status line switched off
  bool (*has_status_line)() = nullptr;   // the adapter's status line is allowed
  bool (*transfer_mode)() = nullptr;  // word-processing transfer mode flag
};
EventHooks& event_hooks();

// Drains the messages that arrived, then shows queued broadcast texts when
// the terminal output is idle.
void ev_show_pending();
// Shows text on the status line: the bell three times first when asked.
void ev_show_status_line(const char* text, bool bell);
// Switches the status line off again.
void term_reset();

// A kind-10 message with text (a high-bit string) to entry n of kind 1, or
// with n = 255 to every such entry whose process still runs. 0, -3 or -4.
int user_broadcast(int n, const std::uint8_t* text);
// Host broadcast messages to this terminal off (0) or back on (1); the
// result of the broadcast-control command (8 when it could not be run).
int bc_control(int on);
// Shutdown: host broadcasts back on.
void bc_control_restore();

}  // namespace interp::statements
