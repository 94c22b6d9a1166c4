/*
 * Message queue calls, helper programs and pauses, each with its own answer to signals: queue
 * calls and sleep_full go on after an interruption, pause_ns does not, and run_program holds back
 * two signals while its child runs.
 */
#include "interp/data/sys_ipc.h"

#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "interp/data/sys_file.h"
#include "interp/data/sys_restart.h"
#include "vurn/host/sys_io.h"

namespace interp::data {

int sys_msgsnd(int qid, const void* msg, std::size_t payload_len, int flags) {
  if (vurn::sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::msgsnd(qid, msg, payload_len, flags); });
}

ssize_t sys_msgrcv(int qid, void* msg, std::size_t payload_max, long type, int flags) {
  if (vurn::sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::msgrcv(qid, msg, payload_max, type, flags); });
}

ssize_t sys_msgrcv(int qid, void* msg, std::size_t payload_max, long type, int flags,
                   bool (*interrupted)()) {
  if (vurn::sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::msgrcv(qid, msg, payload_max, type, flags); }, interrupted);
}

int run_program(const char* const argv[]) {
  if (vurn::sys_fault_due()) return -1;
  sigset_t hold, saved;
  sigemptyset(&hold);
  sigaddset(&hold, SIGCHLD);
  sigaddset(&hold, SIGUSR1);
  // Blocked before the fork, so that even a child that ends at once cannot be reaped by a handler
  // first.
  sigprocmask(SIG_BLOCK, &hold, &saved);
  pid_t child = ::fork();
  if (child == 0) {
    // The signal mask survives exec, so the helper would otherwise run with both signals blocked.
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = -1;
  if (child > 0) {
    if (sys_waitpid(child, &status, 0) == -1) status = -1;
  }
  // Restoring the mask may run handlers for signals that arrived meanwhile, and these could change
  // errno.
  int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  errno = saved_errno;
  return status;
}

void sleep_full(unsigned seconds) {
  // nanosleep writes the unslept time back into left, so a repeat sleeps only the remainder.
  timespec left{static_cast<time_t>(seconds), 0};
  (void)restart_on_eintr([&] { return ::nanosleep(&left, &left); });
}

void pause_ns(long nanoseconds) {
  // The value must lie between 0 and 999999999, otherwise nanosleep fails at once without pausing.
  const timespec pause{0, nanoseconds};
  (void)::nanosleep(&pause, nullptr);  // an interruption ends the pause: not repeated
}

}  // namespace interp::data
