#include "vurn/host/sys_proc.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "vurn/host/restart.h"
#include "vurn/host/sys_io.h"

namespace vurn {
namespace {

volatile pid_t g_self_pid = 0;
bool g_fork_hook = false;

void forget_self_pid() { g_self_pid = 0; }

}  // namespace

pid_t sys_self_pid() {
  if (g_self_pid == 0) {
    if (!g_fork_hook) g_fork_hook = ::pthread_atfork(nullptr, nullptr, forget_self_pid) == 0;
    const pid_t pid = ::getpid();
    if (g_fork_hook) g_self_pid = pid;
    return pid;
  }
  return g_self_pid;
}

pid_t sys_fork() {
  if (sys_fault_due()) return -1;
  return ::fork();
}

bool sys_waitpid(pid_t pid, int& status) {
  if (sys_fault_due()) return false;
  return restart_on_eintr([&] { return ::waitpid(pid, &status, 0); }) == pid;
}

bool sys_sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  if (sys_fault_due()) return false;
  return ::sigprocmask(how, set, old) == 0;
}

void sys_set_signal_mask(int how, const sigset_t* set, sigset_t* old) { (void)::sigprocmask(how, set, old); }

void sys_pause_us(long microseconds) {
  (void)sys_fault_due();  // counted; a pause cannot usefully fail
  timespec ts{microseconds / 1000000, (microseconds % 1000000) * 1000};
  // An interrupted sleep goes on for the time that was left.
  (void)restart_on_eintr([&] { return ::nanosleep(&ts, &ts); });
}

void sys_detach_descriptors(int out_fd) {
  (void)::setsid();
  // Both are moved above the standard three first: either may be one of them.
  const int opened = ::open("/dev/null", O_RDWR);
  const int null = opened >= 0 ? ::fcntl(opened, F_DUPFD, 3) : -1;
  const int out = out_fd >= 0 ? ::fcntl(out_fd, F_DUPFD, 3) : null;
  for (const int std_fd : {0, 1, 2}) {
    const int target = std_fd == 1 ? out : null;
    if (target < 0 || ::dup2(target, std_fd) < 0) ::close(std_fd);  // closed rather than the caller's
  }
  ::close_range(3, ~0U, 0);
}

void sys_exec_or_exit(char* const argv[]) {
  ::execvp(argv[0], argv);
  ::_exit(127);
}

void sys_exit_now(int status) { ::_exit(status); }

bool sys_executable(const char* path) {
  if (sys_fault_due()) return false;
  return ::access(path, X_OK) == 0;
}

}  // namespace vurn
