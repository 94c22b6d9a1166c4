#include "tests/support/crash_points.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

namespace {

constexpr int kKilledStatus = 128 + SIGKILL;  // as wait_child reports it

}  // namespace

Arming kill_at(long n) { return {vurn::kKillAtVariable, std::to_string(n)}; }

Arming fail_at(long n, int error) {
  return {vurn::kFailAtVariable, std::to_string(n) + ":" + std::to_string(error)};
}

long for_each_program_crash_point(const ArmedRun& run, const std::function<void()>& restore,
                                  const std::function<void(long n)>& check, long limit) {
  for (long n = 1; n <= limit; ++n) {
    restore();
    if (run(kill_at(n)) != kKilledStatus) {
      if (n == 1) ADD_FAILURE() << "the program is not killed at its first host call";
      return n - 1;
    }
    check(n);
  }
  ADD_FAILURE() << "still killed after " << limit << " host calls";
  return 0;
}

long count_program_calls(const ArmedRun& run, const std::function<void()>& restore, long limit) {
  const auto killed_at = [&](long n) {
    restore();
    return run(kill_at(n)) == kKilledStatus;
  };
  if (!killed_at(1)) return 0;
  // Killed at n means the run makes n calls or more: double to a run that
  // goes through, then halve the gap.
  long reached = 1, through = 2;
  while (killed_at(through)) {
    reached = through;
    if (through > limit) return 0;
    through *= 2;
  }
  while (through - reached > 1) {
    const long middle = reached + (through - reached) / 2;
    (killed_at(middle) ? reached : through) = middle;
  }
  return reached;
}

long for_each_program_fault(const ArmedRun& run, int error, const std::function<void()>& restore,
                            const std::function<void(long n, int status)>& check) {
  const long calls = count_program_calls(run, restore);
  if (calls <= 0) {
    ADD_FAILURE() << "the program's host calls could not be counted";
    return 0;
  }
  for (long n = 1; n <= calls; ++n) {
    restore();
    check(n, run(fail_at(n, error)));
  }
  return calls;
}

}  // namespace testsupport
