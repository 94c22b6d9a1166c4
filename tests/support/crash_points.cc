/*
 * Runs a command again and again in forked children, with the fault seam set to kill it one step
 * later each time, and judges a run by how its child ended. run_plan does the fork, the pipe and
 * the wait. run_in_child and run_cut_in_child give it what to arm and what to report, and the two
 * for_each loops first take the number of host calls, or the page-spanning writes, from an unarmed
 * run. For started programs nothing is forked here: the caller's run gets an environment entry,
 * and its status tells whether the kill struck.
 */
#include "tests/support/crash_points.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "vurn/host/sys_io.h"

namespace testsupport {

namespace {

// Runs the plan in a fork: `arm` before the command, then the numbers
// `report` gives after it go back through a pipe into `reported` (only
// when the command returned).
CrashOutcome run_plan(const CrashPlan& plan, const std::function<void()>& arm,
                      const std::function<std::vector<long>()>& report, std::vector<long>* reported) {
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
    // The setup runs before arm(), so its own host calls are neither counted nor killed. Leaving
    // by _exit skips the exit handlers and buffered output the child inherited from the test.
    if (plan.setup && !plan.setup()) ::_exit(1);
    arm();
    const bool ok = plan.command();
    // A killed child never gets this far, so its pipe closes empty. report() also switches the
    // seam off again once the command has returned.
    const std::vector<long> numbers = report();
    for (const long n : numbers) (void)!::write(pipe_fds[1], &n, sizeof n);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::vector<long> numbers;
  // Drain the pipe before waitpid: a child with more numbers than the pipe holds blocks in write
  // until they are read, so waiting first could hang both sides. The end of input comes only
  // because the parent has closed its own write end.
  for (;;) {
    long n = 0;
    ssize_t got;
    do {
      got = ::read(pipe_fds[0], &n, sizeof n);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof n)) break;
    numbers.push_back(n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // SIGKILL is taken as the armed kill; a death by another signal, such as a segmentation fault,
  // falls through to kOther.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return CrashOutcome::kKilled;
  if (!WIFEXITED(status)) return CrashOutcome::kOther;
  if (reported != nullptr) *reported = numbers;
  return WEXITSTATUS(status) == 0 ? CrashOutcome::kCompleted : CrashOutcome::kRefused;
}

// The child's writes that span pages, while it records them: call, pieces, ...
std::vector<long> g_page_spanning_writes;

// A write of one piece has no page boundary to cut at. The pairs lie flat in one vector because
// the pipe carries plain longs.
void note_write(long call, long pieces) {
  if (pieces > 1) {
    g_page_spanning_writes.push_back(call);
    g_page_spanning_writes.push_back(pieces);
  }
}

}  // namespace

CrashOutcome run_in_child(const CrashPlan& plan, long kill_at, long* calls) {
  std::vector<long> made;
  const CrashOutcome outcome = run_plan(
      plan, [kill_at] { vurn::sys_fail_nth(kill_at, vurn::kSysKill); },
      [] {
        const long count = vurn::sys_call_count();
        vurn::sys_fail_nth(0, 0);
        return std::vector<long>{count};
      },
      &made);
  // After a kill or a failed setup nothing was reported and *calls keeps its old value, so callers
  // set it beforehand.
  if (calls != nullptr && made.size() == 1) *calls = made[0];
  return outcome;
}

long for_each_crash_point(const CrashPlan& plan, const std::function<void()>& restore,
                          const std::function<void(long n)>& check) {
  restore();
  long calls = 0;
  // A command without host calls fails here too, since its loop would check nothing and still
  // pass.
  if (run_in_child(plan, 0, &calls) != CrashOutcome::kCompleted || calls <= 0) {
    ADD_FAILURE() << "the command does not complete when nothing kills it";
    return 0;
  }
  for (long n = 1; n <= calls; ++n) {
    // The killed run before this one left its work half done; without the restore, run n would
    // start from that state.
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

CrashOutcome run_cut_in_child(const CrashPlan& plan, long call, long pieces, std::vector<MultiPageWrite>* writes) {
  std::vector<long> seen;
  const CrashOutcome outcome = run_plan(
      plan,
      [call, pieces] {
        g_page_spanning_writes.clear();
        vurn::sys_observe_writes(note_write);
        vurn::sys_cut_nth(call, pieces);
      },
      [] {
        vurn::sys_cut_nth(0, 0);
        vurn::sys_observe_writes(nullptr);
        return g_page_spanning_writes;
      },
      &seen);
  if (writes != nullptr) {
    writes->clear();
    // The flat list 7, 3, 12, 2 becomes the writes {7, 3} and {12, 2}. After a kill the list stays
    // empty.
    for (std::size_t i = 0; i + 1 < seen.size(); i += 2) writes->push_back({seen[i], seen[i + 1]});
  }
  return outcome;
}

long for_each_cut_point(const CrashPlan& plan, const std::function<void()>& restore,
                        const std::function<void(long call, long pieces)>& check) {
  restore();
  std::vector<MultiPageWrite> writes;
  if (run_cut_in_child(plan, 0, 0, &writes) != CrashOutcome::kCompleted) {
    ADD_FAILURE() << "the command does not complete when nothing cuts it";
    return 0;
  }
  long points = 0;
  for (const MultiPageWrite& w : writes) {
    // A write of 3 pieces is cut after 1 and after 2; a cut after the third would leave the write
    // whole. Writes of 3 and 2 pieces thus give 3 points.
    for (long k = 1; k < w.pieces; ++k) {
      restore();
      if (run_cut_in_child(plan, w.call, k) != CrashOutcome::kKilled) {
        ADD_FAILURE() << "not killed after piece " << k << " of the write at host call " << w.call;
        return 0;
      }
      check(w.call, k);
      ++points;
    }
  }
  return points;
}

Arming kill_at(long n) { return {vurn::kKillAtVariable, std::to_string(n)}; }

// The call and the error number share one value: fail_at(5, 28) gives "5:28".
Arming fail_at(long n, int error) {
  return {vurn::kFailAtVariable, std::to_string(n) + ":" + std::to_string(error)};
}

Arming cut_at(long n, long pieces) {
  return {vurn::kCutAtVariable, std::to_string(n) + ":" + std::to_string(pieces)};
}

Arming child_kill_at(long n) { return {vurn::kChildKillAtVariable, std::to_string(n)}; }

Arming child_fail_at(long n, int error) {
  return {vurn::kChildFailAtVariable, std::to_string(n) + ":" + std::to_string(error)};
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

// Relies on the program making the same number of calls in each run. With 11 calls it is killed at
// 1, 2, 4 and 8 but not at 16; halving then tries 12 (not killed), 10 and 11 (killed) and returns
// 11.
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
  // Throughout, the run is killed at `reached` and not at `through`, so when they are neighbours
  // `reached` is the last call made.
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
    // The status is passed on unjudged: whether the program may fail, or must cope with the error,
    // is for `check` to decide.
    check(n, run(fail_at(n, error)));
  }
  return calls;
}

}  // namespace testsupport
