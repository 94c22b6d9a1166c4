// Entry point of every test program. Each test process gets a private System
// V IPC namespace first, so the fixed keys of the shared tables, the message
// queue and the semaphore never meet another test's objects. All the tests
// of a program may run in that one process, in any order (--gtest_shuffle):
// what a fixture makes, the fixture undoes, and the rest of what a process
// starts with is put back before each test (process_reset.h).
//
// Code under test may call exit() (the interpreter ends that way); when that
// happens in the test process before the tests are done, the process must not
// report success: ctest would count a test cut short as passed.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/process_reset.h"

namespace {

pid_t g_test_pid = 0;
bool g_tests_done = false;

void refuse_early_exit() {
  if (g_tests_done || ::getpid() != g_test_pid) return;  // a forked child may exit
  std::fprintf(stderr, "test: exit() called before the tests ended\n");
  std::fflush(stderr);
  ::_exit(1);
}

bool enter_private_ipc_namespace() {
  if (::unshare(CLONE_NEWIPC) == 0) return true;
  // Not root: a user namespace grants the right to make an IPC namespace.
  return ::unshare(CLONE_NEWUSER | CLONE_NEWIPC) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool own_ipc = enter_private_ipc_namespace();
  if (!own_ipc) std::fprintf(stderr, "test: no private IPC namespace; IPC tests may clash\n");
  // A death test's child is this program run again; its exit is the point.
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i)
    if (std::strstr(argv[i], "gtest_internal_run_death_test") != nullptr) death_test_child = true;
  ::testing::InitGoogleTest(&argc, argv);
  g_test_pid = ::getpid();
  ::testing::UnitTest::GetInstance()->listeners().Append(new testsupport::FreshProcess(own_ipc));
  if (!death_test_child) std::atexit(refuse_early_exit);
  const int result = RUN_ALL_TESTS();
  g_tests_done = true;
  return result;
}
