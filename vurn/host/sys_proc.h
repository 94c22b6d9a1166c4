// System call wrappers for processes and time: fork, wait, the signal mask,
// short pauses. Like sys_io.h every wrapper passes the fault seam first.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace vurn {

// This process's id, asked of the host once and again only after a fork
// (every fork through the C library resets it in the child). Safe in a
// signal handler once the main flow has asked for it.
[[nodiscard]] pid_t sys_self_pid();
// fork(2); -1 with errno on failure.
[[nodiscard]] pid_t sys_fork();
// waitpid(2) without options, repeated while interrupted; false with errno.
[[nodiscard]] bool sys_waitpid(pid_t pid, int& status);
// sigprocmask(2).
[[nodiscard]] bool sys_sigprocmask(int how, const sigset_t* set, sigset_t* old);
// Sleeps about `microseconds`; an interrupted sleep goes on for the rest.
void sys_pause_us(long microseconds);
// sigprocmask(2) for holding and restoring signals around a table update.
// Not a fault point: with a valid set it cannot fail, so no caller has a
// failure path to test.
void sys_set_signal_mask(int how, const sigset_t* set, sigset_t* old);
// In a child after sys_fork, before it runs a program that must keep
// nothing of this process (a daemon): a session of its own, standard input
// and error on /dev/null, standard output on `out_fd` (/dev/null when -1),
// every other descriptor closed.
void sys_detach_descriptors(int out_fd);
// In a child after sys_fork: runs argv[0] found on PATH with `argv`, or ends
// the child with status 127 when it cannot.
[[noreturn]] void sys_exec_or_exit(char* const argv[]);
// _exit(2): ends a child after sys_fork without running the parent's exit code.
[[noreturn]] void sys_exit_now(int status);
// access(path, X_OK): whether the host reports the file executable.
[[nodiscard]] bool sys_executable(const char* path);

}  // namespace vurn
