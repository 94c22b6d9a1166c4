// The open communication lines: one line program per line (synclane for a
// bisynchronous line, driftlane for an asynchronous one) that this process
// starts and talks to over two private message queues, its command queue
// and its reply queue, each created 0600.
//
// The text-channel statements reach a line through the calls that
// interp/core/services.h declares (comm_open_line ... comm_control); this
// header adds the rest of the module's interface.
//
// Invariants:
//   1. A node's queues exist from its line's open until the node goes: on
//      close, at shutdown, after the program ended (comm_child_died) and
//      on every failure after the queues were made, both are removed.
//   2. A line program is waited for by its own pid only, and only while
//      it is not known to be reaped (an ended program's wait status is kept
//      in its node); no signal goes to a pid that was reaped.
//   3. Every wait for a line program's answer ends when the program has
//      ended or a stop is asked for; nothing else bounds it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "interp/comm/comm_codec.h"
#include "interp/comm/comm_format.h"

namespace interp::comm {

// One open line; newest first in the list.
struct comm_line_node {
  char name[kLineNameBytes] = {};
  std::uint8_t line = 0;
  std::int32_t command_queue = -1;  // the program reads here
  std::int32_t reply_queue = -1;    // and answers here
  std::int32_t type = 0;            // 1 bisynchronous, 2 asynchronous
  std::int32_t pid = 0;             // the line program; 0 once none runs
  bool ended = false;               // the program was reaped; status holds its wait status
  int status = 0;
  comm_line_node* next = nullptr;
};

// The newest node of line, or nullptr.
const comm_line_node* comm_find_line(int line);

// Sends `text_bytes` of message (type already set) on queue; 0, or 116
// after run-time error 56 (mode 1). Waits while the queue is full, until
// `program` (when not 0) has ended or a stop is asked for.
int comm_msgsnd(int queue, const comm_line_message& message, std::size_t text_bytes, pid_t program);
// Receives a reply of any type into message; its text bytes in *received.
// 0, or 117 after run-time error 57 (mode 1) or when a stop is asked for.
int comm_msgrcv(int queue, comm_line_message* message, std::size_t* received, pid_t program);

// One message to the line's program and its reply. 0, 116 or 117; the
// reply's result is for the caller.
int line_exchange(int line, const comm_line_message& message, std::size_t text_bytes, LineReply* reply);

// A child ended: when it was the program of a line, that line is closed
// (administrator request '5', then its queues and node go) and true.
bool comm_child_died(pid_t pid, int status);
// RELEASE TERMINAL: the programs of all lines ended and their queues
// removed, the nodes kept for comm_reopen_lines. 0; no lines: 0; no
// administrator: -1; its request 'P' failed: -2.
int comm_suspend();
// Every kept line opened again; each old node is freed.
void comm_reopen_lines();
// Frees every node without touching programs or queues (a child that
// leaves them to its parent).
void comm_forget_lines();


// ---- what the core calls through its services (interp/core/services.h) ----

// The text channels of TFA 254 on line `line`: each returns its condition
// code (0 success); the line data calls also set c_strl and c_term.
int comm_line_open(int line);
int comm_open_line(int line, const char* name);
int comm_close_line(int line);
int comm_read(int line, char* buffer, const std::uint8_t* terminators, int maximum);
int comm_write(int line, const char* buffer, int length, int terminator);
int comm_backspace(int line);
int comm_rewind(int line);
int comm_wind(int line);
int comm_eof(int line);
int comm_control(int line, int function, std::uint8_t* data);
// Shutdown: every line closed.
void comm_shutdown();
// A child that ended: true when it was the program of a line.
bool comm_claim_child(pid_t pid, int status);

// ---- system routines -188 and -192: the communications administrator ----

// Deletes or configures (256 bytes of settings) the line named name; the
// exchange's result.
int comm_admin_delete(const char* name);
int comm_admin_configure(const char* name, const std::uint8_t* settings);
// The routines themselves: the line named by KEY, the result in STATUS
// (configuring takes its settings from R).
void sys_comm_delete();
void sys_comm_configure();

}  // namespace interp::comm
