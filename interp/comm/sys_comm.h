// System call wrappers of the communications module: named pipes, private
// message queues, polls, signals to the line programs, and a look at a
// child that does not reap it. Each repeats its call while a signal
// interrupts it (poll excepted: its time-out must be able to end early)
// and passes the library's fault seam first (vurn/host/sys_io.h), except
// the sends and receives without waiting and the poll: the waits built on
// them pass the seam once, not once per round.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace interp::comm {

// mkfifo(3); false with errno.
[[nodiscard]] bool sys_mkfifo(const char* path, mode_t mode);
// A new private message queue with `mode`; its id, or -1 with errno.
[[nodiscard]] int sys_msgget_private(mode_t mode);
// Removes queue `id`; a queue that is gone already counts as removed.
void sys_msgrmid(int id);
// msgsnd / msgrcv once, without waiting: 0 / the text bytes received, or
// -1 with errno (EAGAIN: the queue is full; ENOMSG: nothing waits).
[[nodiscard]] int sys_msgsnd_now(int id, const void* message, std::size_t text_bytes);
[[nodiscard]] ssize_t sys_msgrcv_now(int id, void* message, std::size_t text_max);
// poll(2) of one descriptor for `events` up to `timeout_ms`: the revents,
// 0 when the time passed, -1 with errno (EINTR when a signal came).
[[nodiscard]] int sys_poll_one(int fd, short events, int timeout_ms);
// kill(2).
[[nodiscard]] bool sys_kill(pid_t pid, int sig);
// True when child `pid` has ended (or is no child of ours any more); the
// child stays to be reaped.
[[nodiscard]] bool sys_child_ended(pid_t pid);
// Milliseconds of the monotonic clock.
long long monotonic_ms();

}  // namespace interp::comm
