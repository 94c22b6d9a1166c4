/*
 * Wraps forking, waiting, signals, sleeping and the clock, and prepares a child for another
 * program. A child made by sys_fork can call sys_detach_descriptors and then sys_exec_or_exit,
 * while sys_run_program does fork, exec and wait in one call. The cached process id and its fork
 * hook are the only state kept between calls.
 */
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

// 0 means not known. An id is stored only once the fork hook is installed, as a child would
// otherwise go on reporting its parent's id.
volatile pid_t g_self_pid = 0;
bool g_fork_hook = false;

void forget_self_pid() { g_self_pid = 0; }

}  // namespace

pid_t sys_self_pid() {
  if (g_self_pid == 0) {
    // A failed registration is tried again at the next call; until one succeeds, getpid is asked
    // each time.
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

pid_t sys_waitpid(pid_t pid, int* status, int options) {
  if (sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::waitpid(pid, status, options); });
}

bool sys_kill(pid_t pid, int sig) {
  if (sys_fault_due()) return false;
  return ::kill(pid, sig) == 0;
}

bool sys_child_ended(pid_t pid) {
  // Zeroed so that si_pid is 0, and so unequal to `pid`, when WNOHANG finds no ended child.
  siginfo_t info{};
  const int r = restart_on_eintr(
      [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); });
  if (r != 0) return true;  // no such child: reaped already
  return info.si_pid == pid;
}

bool sys_sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  if (sys_fault_due()) return false;
  return ::sigprocmask(how, set, old) == 0;
}

void sys_sleep_full(unsigned seconds) {
  // nanosleep writes the unslept rest back into left, so each repeat sleeps only what remains.
  timespec left{static_cast<time_t>(seconds), 0};
  (void)restart_on_eintr([&] { return ::nanosleep(&left, &left); });
}

void sys_pause_ns(long nanoseconds) {
  const timespec pause{0, nanoseconds};
  (void)::nanosleep(&pause, nullptr);  // an interruption ends the pause: not repeated
}

long long sys_monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 345678901 ns give 2000 + 345 = 2345; the rest of a millisecond is dropped.
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sys_set_signal_mask(int how, const sigset_t* set, sigset_t* old) { (void)::sigprocmask(how, set, old); }

void sys_pause_us(long microseconds) {
  (void)sys_fault_due();  // counted; a pause cannot usefully fail
  // 1500000 microseconds become 1 s and 500000000 ns, as tv_nsec must stay below one thousand
  // million.
  timespec ts{microseconds / 1000000, (microseconds % 1000000) * 1000};
  // An interrupted sleep goes on for the time that was left.
  (void)restart_on_eintr([&] { return ::nanosleep(&ts, &ts); });
}

void sys_detach_descriptors(int out_fd) {
  (void)::setsid();
  // Both are moved above the standard three first: either may be one of them.
  const int opened = ::open("/dev/null", O_RDWR);
  // F_DUPFD with 3 takes the lowest free descriptor from 3 up, so the dup2 calls below cannot
  // overwrite a source still needed.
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

int sys_run_program(const char* const argv[]) {
  if (sys_fault_due()) return -1;
  sigset_t hold, saved;
  sigemptyset(&hold);
  sigaddset(&hold, SIGCHLD);
  sigaddset(&hold, SIGUSR1);
  // Held before the fork: a child that ends at once could otherwise be reaped by a handler before
  // sys_waitpid gets its status.
  sigprocmask(SIG_BLOCK, &hold, &saved);
  const pid_t child = ::fork();
  if (child == 0) {
    // A signal mask survives exec, so the program would otherwise start with both signals blocked.
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = -1;
  if (child > 0) {
    if (sys_waitpid(child, &status, 0) == -1) status = -1;
  }
  // Restoring the mask delivers the signals held meanwhile, and their handlers may change errno.
  const int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  errno = saved_errno;
  return status;
}

bool sys_executable(const char* path) {
  if (sys_fault_due()) return false;
  return ::access(path, X_OK) == 0;
}

}  // namespace vurn
