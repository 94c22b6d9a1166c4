// Crash points: a command run in a forked child that dies by SIGKILL at its
// n-th host call, as a crash would leave it, once for every n up to the
// calls the command makes when it runs through. The library's fault seam
// (vurn/host/sys_io.h, kSysKill) counts the calls; the parent then looks at what the
// dead child left behind.
#pragma once

#include <functional>

namespace testsupport {

struct CrashPlan {
  // In the child, before the counting starts (to take a record lock, say);
  // false ends the child without running the command. May be empty.
  std::function<bool()> setup;
  // In the child: the command under test; false when it reported failure.
  std::function<bool()> command;
};

enum class CrashOutcome {
  kKilled,     // died at the armed call
  kCompleted,  // the command returned success before the armed call
  kRefused,    // the setup or the command reported failure
  kOther,      // ended some other way (a crash of the test itself)
};

// Runs the plan once in a fork with the kill armed at call `kill_at` (0:
// never). `calls`, when given, receives the host calls the command made
// when it returned.
CrashOutcome run_in_child(const CrashPlan& plan, long kill_at, long* calls = nullptr);

// A clean run first (after `restore`) counts the command's host calls N;
// then for n = 1 .. N: `restore`, a run killed at call n, `check(n)`. A
// clean run that does not complete, or a run that is not killed where
// armed, fails the test. Returns N (0 after such a failure).
long for_each_crash_point(const CrashPlan& plan, const std::function<void()>& restore,
                          const std::function<void(long n)>& check);

}  // namespace testsupport
