#include "vurn/host/sys_proc.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "vurn/host/sys_io.h"

namespace vurn {

pid_t sys_fork() {
  if (sys_fault_due()) return -1;
  return ::fork();
}

bool sys_waitpid(pid_t pid, int& status) {
  if (sys_fault_due()) return false;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  return got == pid;
}

bool sys_sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  if (sys_fault_due()) return false;
  return ::sigprocmask(how, set, old) == 0;
}

void sys_pause_us(long microseconds) {
  (void)sys_fault_due();  // counted; a pause cannot usefully fail
  timespec ts{microseconds / 1000000, (microseconds % 1000000) * 1000};
  ::nanosleep(&ts, nullptr);
}

bool sys_executable(const char* path) {
  if (sys_fault_due()) return false;
  return ::access(path, X_OK) == 0;
}

}  // namespace vurn
