// System call wrappers for processes and time: fork, wait, the signal mask,
// short pauses. Like sys_io.h every wrapper passes the fault seam first.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace vurn {

// fork(2); -1 with errno on failure.
[[nodiscard]] pid_t sys_fork();
// waitpid(2) without options, repeated while interrupted; false with errno.
[[nodiscard]] bool sys_waitpid(pid_t pid, int& status);
// sigprocmask(2).
[[nodiscard]] bool sys_sigprocmask(int how, const sigset_t* set, sigset_t* old);
// Sleeps about `microseconds`; an interruption ends the pause early.
void sys_pause_us(long microseconds);
// access(path, X_OK): whether the host reports the file executable.
[[nodiscard]] bool sys_executable(const char* path);

}  // namespace vurn
