#include "tests/support/crash_points.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "vurn/host/sys_io.h"

namespace testsupport {

CrashOutcome run_in_child(const CrashPlan& plan, long kill_at, long* calls) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return CrashOutcome::kOther;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return CrashOutcome::kOther;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (plan.setup && !plan.setup()) ::_exit(1);
    vurn::sys_fail_nth(kill_at, vurn::kSysKill);
    const bool ok = plan.command();
    const long made = vurn::sys_call_count();
    vurn::sys_fail_nth(0, 0);
    (void)!::write(pipe_fds[1], &made, sizeof made);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  long made = 0;
  ssize_t got;
  do {
    got = ::read(pipe_fds[0], &made, sizeof made);
  } while (got < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return CrashOutcome::kKilled;
  if (!WIFEXITED(status)) return CrashOutcome::kOther;
  if (calls != nullptr && got == sizeof made) *calls = made;
  return WEXITSTATUS(status) == 0 ? CrashOutcome::kCompleted : CrashOutcome::kRefused;
}

long for_each_crash_point(const CrashPlan& plan, const std::function<void()>& restore,
                          const std::function<void(long n)>& check) {
  restore();
  long calls = 0;
  if (run_in_child(plan, 0, &calls) != CrashOutcome::kCompleted || calls <= 0) {
    ADD_FAILURE() << "the command does not complete when nothing kills it";
    return 0;
  }
  for (long n = 1; n <= calls; ++n) {
    restore();
    if (run_in_child(plan, n) != CrashOutcome::kKilled) {
      ADD_FAILURE() << "not killed at host call " << n << " of " << calls;
      return 0;
    }
    check(n);
  }
  return calls;
}

}  // namespace testsupport
