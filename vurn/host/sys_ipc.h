// System call wrappers for System V message queues: the user-number
// server's queue and the private queues of communication lines. Like
// sys_io.h each passes the fault seam first and repeats a call interrupted
// by a signal, except the sends and receives without waiting: the waits
// built on them pass the seam once, not once per round.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vurn {

// msgsnd of `payload_len` bytes after the message type; 0 or -1 (errno).
// With IPC_NOWAIT a full queue is EAGAIN.
[[nodiscard]] int sys_msgsnd(int qid, const void* msg, std::size_t payload_len, int flags);
// msgrcv; the received payload length, or -1 (errno).
[[nodiscard]] ssize_t sys_msgrcv(int qid, void* msg, std::size_t payload_max, long type, int flags);
// As above, but an interruption after which interrupted() holds ends the
// wait (-1 with EINTR): the caller has a signal's request to carry out.
[[nodiscard]] ssize_t sys_msgrcv(int qid, void* msg, std::size_t payload_max, long type, int flags,
                                 bool (*interrupted)());

// A new private message queue with `mode`; its id, or -1 with errno.
[[nodiscard]] int sys_msgget_private(mode_t mode);
// Removes queue `id` (nothing for -1); a queue that is gone already counts
// as removed. Counted, but never made to fail: a queue that stays is only a
// leak.
void sys_msgrmid(int id);
// msgsnd / msgrcv of any type once, without waiting: 0 / the text bytes
// received (a longer message cut to `text_max`), or -1 with errno (EAGAIN:
// the queue is full; ENOMSG: nothing waits). Not fault points.
[[nodiscard]] int sys_msgsnd_now(int id, const void* message, std::size_t text_bytes);
[[nodiscard]] ssize_t sys_msgrcv_now(int id, void* message, std::size_t text_max);

}  // namespace vurn
