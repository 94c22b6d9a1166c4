// Crash points: a command run in a forked child that dies by SIGKILL at its
// n-th host call, as a crash would leave it, once for every n up to the
// calls the command makes when it runs through. The fault seam
// (vurn/host/sys_io.h) counts the calls of the library, the interpreter's
// wrappers and the tools alike; the parent then looks at what the dead child
// left behind. A program the test starts (mokal, a tool, the server) is
// armed the same way through its environment.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// ---- Writes cut between pages -------------------------------------------------
//
// A kill can also land inside one write: the host copies a write into the
// file a page at a time and may stop between two pages (sys_io.h,
// write_pieces). These runs cut a write after one of its pieces and kill
// the child there.

// A write of the clean run that spans pages: its host call and its pieces.
struct MultiPageWrite {
  long call = 0;
  long pieces = 0;
};

// Runs the plan once in a fork with write `call` cut after `pieces` pieces
// (0: nothing armed). `writes`, when given, receives the command's writes
// that span pages.
CrashOutcome run_cut_in_child(const CrashPlan& plan, long call, long pieces,
                              std::vector<MultiPageWrite>* writes = nullptr);

// A clean run first (after `restore`) finds the command's writes that span
// pages; then for each of them and each k below its pieces: `restore`, a
// run cut after piece k of that write, `check(call, k)`. A clean run that
// does not complete, or a cut run that is not killed, fails the test.
// Returns the cut points run (0 when the command writes no page-spanning
// write, or after such a failure).
long for_each_cut_point(const CrashPlan& plan, const std::function<void()>& restore,
                        const std::function<void(long call, long pieces)>& check);

// ---- Programs the test starts ----------------------------------------------

// An environment entry that arms the seam of a started program: SIGKILL just
// before its n-th host call, or that call failing with errno `error`.
using Arming = std::pair<std::string, std::string>;
Arming kill_at(long n);
Arming fail_at(long n, int error);
Arming cut_at(long n, long pieces);
// The same for a process the program forks to go on with it (RELEASE
// TERMINAL's detached child), counted from the fork; the program itself is
// not armed by these.
Arming child_kill_at(long n);
Arming child_fail_at(long n, int error);

// Starts the program with `arming` added to its environment and waits for
// it: its status as wait_child (tallyd_server.h) gives it, so a run killed
// by the seam gives 128 + SIGKILL.
using ArmedRun = std::function<int(const Arming& arming)>;

// For n = 1, 2, ...: `restore`, a run killed at call n, `check(n)`; the
// first run that is not killed (the program made fewer than n calls) ends
// the loop, and the state it left stays for the caller to check. Returns
// the calls the program makes, n - 1 (0 after a failure: more than `limit`
// points, or a first run that is not killed).
long for_each_program_crash_point(const ArmedRun& run, const std::function<void()>& restore,
                                  const std::function<void(long n)>& check, long limit = 5000);

// The host calls a run makes when nothing stops it, found by killing runs
// at chosen calls (a few dozen runs at most); each run after `restore`. 0
// when the run is not killed at its first call, or makes more than `limit`.
long count_program_calls(const ArmedRun& run, const std::function<void()>& restore,
                         long limit = 1L << 20);

// Fault loop: counts the calls a clean run makes (N), then for n = 1 .. N:
// `restore`, a run whose n-th call fails with `error`, `check(n, status)`.
// Returns N (0 when counting failed, which fails the test).
long for_each_program_fault(const ArmedRun& run, int error, const std::function<void()>& restore,
                            const std::function<void(long n, int status)>& check);

}  // namespace testsupport
