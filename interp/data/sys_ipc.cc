#include "interp/data/sys_ipc.h"

#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace interp::data {

int sys_msgsnd(int qid, const void* msg, std::size_t payload_len, int flags) {
  int rc;
  do {
    rc = ::msgsnd(qid, msg, payload_len, flags);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

ssize_t sys_msgrcv(int qid, void* msg, std::size_t payload_max, long type, int flags) {
  ssize_t got;
  do {
    got = ::msgrcv(qid, msg, payload_max, type, flags);
  } while (got == -1 && errno == EINTR);
  return got;
}

int run_program(const char* const argv[]) {
  sigset_t hold, saved;
  sigemptyset(&hold);
  sigaddset(&hold, SIGCHLD);
  sigaddset(&hold, SIGUSR1);
  sigprocmask(SIG_BLOCK, &hold, &saved);
  pid_t child = ::fork();
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = -1;
  if (child > 0) {
    pid_t done;
    do {
      done = ::waitpid(child, &status, 0);
    } while (done == -1 && errno == EINTR);
    if (done == -1) status = -1;
  }
  int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  errno = saved_errno;
  return status;
}

void sleep_full(unsigned seconds) {
  timespec left{static_cast<time_t>(seconds), 0};
  while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

}  // namespace interp::data
