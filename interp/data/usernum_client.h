// Client of the user-number server: requests on the server's queue with one
// reply each, process messages to other processes, and the receiving side
// that tells the two apart.
//
// Protocol invariants:
//  1. A request is synchronous: it is sent, then its reply is awaited. The
//     server answers each requester in the order of its requests.
//  2. Replies (8 bytes) and process messages (272 bytes) for this process
//     share one message type, our pid; every receive reads up to the larger
//     size and classifies by the received length, so neither is ever taken
//     for the other or cut short.
//  3. SIGUSR1 (a message has arrived) is held for the whole of a request. A
//     process message received while a request waits for its reply is kept,
//     and handed out first by usernum_take_message; the message handler is
//     signalled when such a message is kept.
//  4. Replies are numbered by sending order; a reply that arrives for a
//     request that was abandoned (left by a signal) is matched to it and
//     dropped, never handed to a later request. Before a request, when no
//     reply is owed, replies left over by an earlier process of the same pid
//     are dropped.
//  5. No wait is endless: sending waits for room and the reply is awaited
//     for at most the time-out, and both end when the server is found gone.
//     The server's pid-file lock is looked at before the first request of a
//     process and then only while a wait runs long (every 100 ms of it): a
//     reply is awaited by a blocking receive that a timer's signal
//     (SIGRTMIN+3, taken by the client) cuts into slices. Such a request
//     owes nothing afterwards; a reply that comes after all counts as a
//     leftover.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vurn/format/usernum_format.h"

// What the client needs to know of the process it runs in. The interpreter's
// start-up fills it; utilities may leave the defaults.
struct usernum_process_settings {
  int oper = 0;                                        // OPER, sent with a type-1 request
  int take_over_pid = 0;                               // -u: pid whose number is taken over
  const char* login = nullptr;                         // null: get_login_name()
  std::FILE* trace = nullptr;                          // -D trace file, or none
  const volatile std::uint8_t* trace_flags = nullptr;  // bit 0: message trace
  void (*report_no_server)() = nullptr;                // raises run-time error 52 in mode 1
  // How long a request waits for room on the queue and then for its reply
  // while the server runs; a server found gone ends the wait at once.
  long reply_timeout_ms = 60'000;
};
usernum_process_settings& usernum_process();

// Sends the request buffer with `type` and waits for the reply. The caller
// fills the data words of the request buffer first and reads the reply
// buffer after. 0 when a reply arrived; -2 when the queue cannot be found or
// the server is not running (nobody holds its pid file's lock, looked at
// before the first request of a process and while a wait runs long); -1
// when the send or receive failed or the time-out passed. Every failure raises run-time error 52 through the
// settings, once.
int usernum_request(int type);
vurn::server_request& usernum_request_buffer();
const vurn::server_reply& usernum_reply_buffer();

// Obtains a user number. kind 1 interactive start-up (takes over the -u pid's
// number, else asks with the users file's preferred numbers), 2 RELEASE
// TERMINAL child, 3 host-command child. 0 on success with out[0] = user
// number (0 included) and out[1] = oper number; -1 none available (or the -u
// pid holds none); -2 no server. With -u and kind 3 nothing is asked and out
// is left alone.
int get_user_number(int kind, int out[2]);

int request_release_user(int user);               // 0 freed, -1 not in use, -2 no server
int request_find_user(int pid);                   // user of pid, -1 none, -2 no server
int request_attach_user(int pid);                 // user taken over, -1 none, -2 no server
int request_device_number(int device, int user);  // 1 done, 0 held (holder in the reply), -2
// Hands user `from`'s printer reservation to user `to`: 1 done, 0 refused, -2.
int request_move_device(int from, int to);
int request_oper_number(int user, int oper);      // 1 updated, 0 not in use, -2

// Sends `message` to process `pid` and signals it with SIGUSR1. Sender pid
// and send time are filled in. 0 sent; -2 queue not found; -3 not sent (a
// full queue is reported to the server through "<root>/bin/signaltallyd" and
// retried three times, a second apart); -4 no such process.
int send_process_message(int pid, vurn::process_message& message);

// The next process message for this process: first those kept while a
// request waited, then the queue, without waiting. 1 with *out filled, 0
// none, -1 receive error (errno), -2 no queue. Safe in the SIGUSR1 handler:
// it neither allocates nor frees.
int usernum_take_message(vurn::process_message* out);

// The pid in the server's pid file, -1 none.
int usernum_server_pid();
