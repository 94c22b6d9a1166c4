#include "vurn/host/host_command.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "vurn/host/sys_proc.h"

namespace vurn {
namespace {

// Frozen: the shell's convention for a command that could not be run.
constexpr int kNotExecuted = 127;

// In the child: the caller's signal mask back, descriptors above 2 closed,
// then the program. Never returns.
[[noreturn]] void exec_child(const char* const argv[], const sigset_t& mask) {
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::close_range(3, ~0u, 0);
  ::execvp(argv[0], const_cast<char* const*>(argv));
  ::_exit(kNotExecuted);
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNotExecuted;
}

}  // namespace

int run_host_command(const char* const argv[], HostRun mode) {
  sigset_t hold, saved;
  sigemptyset(&hold);
  sigaddset(&hold, SIGUSR1);
  if (!sys_sigprocmask(SIG_BLOCK, &hold, &saved)) return -1;

  int result = -1;
  const pid_t pid = sys_fork();
  if (pid == 0) {
    if (mode == HostRun::kWait) exec_child(argv, saved);
    // The middle process lets the command run on as an orphan, so that
    // nobody has to wait for it.
    const pid_t command = ::fork();
    if (command == 0) exec_child(argv, saved);
    ::_exit(command < 0 ? 1 : 0);
  }
  if (pid > 0) {
    int status = 0;
    if (sys_waitpid(pid, &status, 0) == pid) {
      if (mode == HostRun::kWait) {
        result = exit_code(status);
      } else if (exit_code(status) == 0) {
        result = 0;
      } else {
        errno = EAGAIN;  // the middle process could not fork
      }
    } else if (errno == ECHILD && mode == HostRun::kBackground) {
      result = 0;  // a SIGCHLD handler reaped the middle process first
    }
  }
  const int saved_errno = errno;
  (void)sys_sigprocmask(SIG_SETMASK, &saved, nullptr);
  errno = saved_errno;
  return result;
}

}  // namespace vurn
