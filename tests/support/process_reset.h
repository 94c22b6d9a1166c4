// A fresh process for each test. A test program may run all its tests in
// one process, in any order (--gtest_shuffle), while ctest runs each in a
// process of its own: before each test, this listener puts back what a
// process has when it starts and a test may change without a fixture of
// its own undoing it (so that no test depends on the one before it):
//  - the environment, the signal dispositions and mask, the interval
//    timers, the file mode mask and the working directory as they were
//    when the program started;
//  - the System V IPC objects: none, when the program runs in an IPC
//    namespace of its own (gtest_entry.cc); a server a test killed leaves
//    its queue, tables and semaphore behind;
//  - what the file access library keeps for the whole process and no logon
//    resets: the call trace and the accounting, off.
// What a fixture makes (a sandbox, a logon, a machine) its fixture undoes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

namespace testsupport {

class FreshProcess : public ::testing::EmptyTestEventListener {
 public:
  // Takes the state to put back from the calling process; `own_ipc`: the
  // process has an IPC namespace of its own, which may be emptied.
  explicit FreshProcess(bool own_ipc);

  void OnTestStart(const ::testing::TestInfo&) override;

 private:
  bool own_ipc_;
  std::vector<std::string> environment_;
  std::array<struct sigaction, NSIG> actions_{};
  sigset_t mask_{};
  mode_t umask_ = 022;
  std::string cwd_;
};

}  // namespace testsupport
