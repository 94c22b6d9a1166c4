// System call wrappers for the message queue and for starting helper
// programs: EINTR is retried here, so callers see only real failures. Like
// sys_file.h, the queue calls and the start of a helper pass the library's
// fault seam first; the pauses do not (a kill there is a kill at the next
// call).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace interp::data {

// msgsnd of `payload_len` bytes after the message type; 0 or -1 (errno).
// Retried while interrupted; with IPC_NOWAIT a full queue is EAGAIN.
[[nodiscard]] int sys_msgsnd(int qid, const void* msg, std::size_t payload_len, int flags);

// msgrcv; the received payload length, or -1 (errno). Retried while
// interrupted.
[[nodiscard]] ssize_t sys_msgrcv(int qid, void* msg, std::size_t payload_max, long type,
                                 int flags);
// As above, but an interruption after which interrupted() holds ends the
// wait (-1 with EINTR): the caller has a signal's request to carry out.
[[nodiscard]] ssize_t sys_msgrcv(int qid, void* msg, std::size_t payload_max, long type,
                                 int flags, bool (*interrupted)());

// Runs `argv[0]` (a path) with the arguments, no shell, and waits for it.
// SIGCHLD and SIGUSR1 are held meanwhile, so neither a handler that reaps
// children nor a message can take the child's status from us. The wait
// status, or -1 when the program could not be started.
[[nodiscard]] int run_program(const char* const argv[]);

// Sleeps `seconds` in all, sleeping again for the rest after each interruption.
void sleep_full(unsigned seconds);
// A short pause of `nanoseconds`, which a signal ends early.
void pause_ns(long nanoseconds);

}  // namespace interp::data
