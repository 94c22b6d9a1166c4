// System call wrappers for processes and time: fork, wait, signals, the
// signal mask, helper programs, pauses and the clock. Like sys_io.h every
// wrapper passes the fault seam first, unless its comment says otherwise.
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
// waitpid(2), repeated while interrupted: the pid waited for (0 with
// WNOHANG when none has ended), or -1 with errno.
[[nodiscard]] pid_t sys_waitpid(pid_t pid, int* status, int options);
// kill(2); false with errno.
[[nodiscard]] bool sys_kill(pid_t pid, int sig);
// True when child `pid` has ended (or is no child of ours any more); the
// child stays to be reaped. Not a fault point: it is asked in rounds.
[[nodiscard]] bool sys_child_ended(pid_t pid);
// sigprocmask(2).
[[nodiscard]] bool sys_sigprocmask(int how, const sigset_t* set, sigset_t* old);
// Sleeps about `microseconds`; an interrupted sleep goes on for the rest.
void sys_pause_us(long microseconds);
// Sleeps `seconds` in all, sleeping again for the rest after each
// interruption. Not a fault point (a kill there is a kill at the next call).
void sys_sleep_full(unsigned seconds);
// A short pause of `nanoseconds`, which a signal ends early. Not a fault
// point.
void sys_pause_ns(long nanoseconds);
// Milliseconds of the monotonic clock. Not a fault point.
long long sys_monotonic_ms();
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
// Runs `argv[0]` (a path) with the arguments, no shell, and waits for it.
// SIGCHLD and SIGUSR1 are held meanwhile, so neither a handler that reaps
// children nor a message can take the child's status from us. The wait
// status, or -1 when the program could not be started. Two counted calls:
// the start, then the wait.
[[nodiscard]] int sys_run_program(const char* const argv[]);
// access(path, X_OK): whether the host reports the file executable.
[[nodiscard]] bool sys_executable(const char* path);

}  // namespace vurn
