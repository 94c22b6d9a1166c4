// Process messages between interpreters and the functions that act on other
// users. Messages travel on the user-number server's queue (the format is in
// vurn/format/usernum_format.h), each followed by SIGUSR1 to its destination.
//
// The SIGUSR1 handler only sets a flag. The messages are drained and acted
// on between IL instructions, inside key reads and inside the wait for a
// page answer: the fetch loop's attention point and the key reader's wait
// hook see the broadcast pending flag (monitor_hooks.h) and call
// ev_show_pending (broadcasts.h), which drains first. So a terminate, a
// purge or a page request never lands in the middle of an instruction or a
// file access call.
//
// Received kinds: 10 broadcast text (handed to broadcasts.h), 11 terminate
// (exit status 7), 12 purge a program from the segment cache, 13 page
// request (answered with kind 14), 14 page answer, 15 remote trace and
// monitor control.
//
// Kinds 11, 13, 14 and 15 act on the receiver or carry a process's memory:
// they travel only on the private channel of the receiver's user
// (interp/data/user_channel.h), which only that user and root can use, and
// are dropped when they come on the shared queue, whose sender pid anyone
// can forge. A page answer goes on the answering process's own channel and
// its signal only to a process that runs this interpreter.
#pragma once

#include <csignal>
#include <cstdint>

#include "vurn/format/usernum_format.h"

namespace interp::statements {

// Trace flags: bit 0 message trace (also read by the message sender, to
// which the program hands them at start-up), bit 1 DBS trace, bit 2 SAKS
// trace.
inline constexpr std::uint8_t kTraceMessages = 1;
inline constexpr std::uint8_t kTraceDbs = 2;
inline constexpr std::uint8_t kTraceSaks = 4;
extern volatile std::uint8_t g_trace_flags;

// What the IL monitor plugs in. A null hook is off: a remote monitor attach
// does nothing.
struct MessageHooks {
  void (*monitor_attach)(const char* tty, int sender_pid) = nullptr;
};
MessageHooks& message_hooks();

// SIGUSR1: notes that messages have arrived (nothing else).
void ev_sigusr1(int sig);
// True while messages have arrived that are not drained yet.
bool messages_arrived();
// Takes and handles every message for this process on the shared queue and
// on its user's private channel (and, while a page is awaited from another
// user's process, on that user's channel), without waiting.
void ev_drain_queue();
// Where a message was taken from.
enum class MessageSource { kShared, kPrivate };
// Handles one received message (kind 10 to 15; others are dropped, and so
// are kinds 11, 13, 14 and 15 from the shared queue).
void ev_handle_message(vurn::process_message& message, MessageSource from = MessageSource::kShared);
// Makes this user's private channel at start-up, so that requests to this
// process can be delivered.
void ev_open_channel();

// The page answer awaited: destination of its 256 bytes (null: none) and
// the pid asked, whose user's channel the answer comes on. Set by the
// requester before it sends kind 13.
void ev_expect_page(std::uint8_t* destination, int pid);
// Waits for the answer of pid (the caller holds SIGUSR1 and has sent kind
// 13): 0 answered, -1 timed out (the unanswered request is taken back off
// the queue).
int ev_wait_reply(int pid);
// Takes this process's page requests to pid off the private channel they
// went on; every other message for pid there stays.
void ev_discard_unanswered(int pid);

// Sends message to pid on the shared queue. A failure raises run-time error
// 32 (no queue) or 33 (not sent).
int msg_send_retry(int pid, vurn::process_message& message);
// Sends message to pid on the private channel of pid's user and signals it:
// 0; -2 that user has no channel; -3 not sent; -4 pid is gone or runs no
// interpreter (nothing is sent nor signalled).
int send_private_message(int pid, vurn::process_message& message);
// The same; -2 and -3 raise run-time error 32 or 33.
int msg_send_private_retry(int pid, vurn::process_message& message);

// SIGUSR2 to the process of user entry n, or with n = 255 to every entry in
// use (this process included). Only processes of the same real user id (or
// any, for root) that still run this interpreter program are signalled;
// another's entry counts as not in use. The kill result, or -3 (entry not in
// use or process gone) / -4 (n out of range); 0 for 255.
int user_abort(int n);

// The executable of pid is this interpreter's: a signal sent there reaches
// an interpreter, whose handler takes it.
bool runs_this_program(int pid);
// Sleeps n seconds in all, also when interrupted.
void sleep_full(int n);
// The real user id of process pid from /proc, -1 when unknown.
long process_real_uid(int pid);

}  // namespace interp::statements
