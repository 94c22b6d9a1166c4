// Entry point of every test program. Each test process gets a private System
// V IPC namespace first, so the fixed keys of the shared tables, the message
// queue and the semaphore never meet another test's objects. All the tests
// of a program may run in that one process, in any order (--gtest_shuffle):
// what a test leaves in the process is reset by its fixture, and what the
// library keeps for the whole process, before each test.
//
// Code under test may call exit() (the interpreter ends that way); when that
// happens in the test process before the tests are done, the process must not
// report success: ctest would count a test cut short as passed.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"

namespace {

pid_t g_test_pid = 0;
bool g_tests_done = false;
bool g_private_ipc = false;

void refuse_early_exit() {
  if (g_tests_done || ::getpid() != g_test_pid) return;  // a forked child may exit
  std::fprintf(stderr, "test: exit() called before the tests ended\n");
  std::fflush(stderr);
  ::_exit(1);
}

// What the file access library keeps for the whole process, and no logon
// resets, goes back to a fresh process's state before each test: one
// program runs all its tests, in any order, and a test that switched the
// call trace or the accounting on must not leave it on for the next.
class LibraryStateReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    vurn::trace_reset();
    vurn::acct_reset();
  }
};

// Removes every System V IPC object of the process's private namespace, so
// that each test finds it empty, as a process of its own would: a server a
// test killed leaves its queue, tables and semaphore behind, and the next
// test's server would be taken for ready on sight of them.
struct IpcKind {
  const char* list;  // the kernel's list of the objects, one a line after a heading
  int (*remove)(int id);
};
constexpr IpcKind kIpcKinds[] = {
    {"/proc/sysvipc/shm", [](int id) { return ::shmctl(id, IPC_RMID, nullptr); }},
    {"/proc/sysvipc/msg", [](int id) { return ::msgctl(id, IPC_RMID, nullptr); }},
    {"/proc/sysvipc/sem", [](int id) { return ::semctl(id, 0, IPC_RMID); }},
};

class IpcNamespaceReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    for (const IpcKind& kind : kIpcKinds) {
      std::ifstream in(kind.list);
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) {
        long key = 0;
        int id = -1;
        if (std::istringstream(line) >> key >> id) (void)kind.remove(id);
      }
    }
  }
};

bool enter_private_ipc_namespace() {
  if (::unshare(CLONE_NEWIPC) == 0) return true;
  // Not root: a user namespace grants the right to make an IPC namespace.
  return ::unshare(CLONE_NEWUSER | CLONE_NEWIPC) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_private_ipc = enter_private_ipc_namespace();
  if (!g_private_ipc) std::fprintf(stderr, "test: no private IPC namespace; IPC tests may clash\n");
  // A death test's child is this program run again; its exit is the point.
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i)
    if (std::strstr(argv[i], "gtest_internal_run_death_test") != nullptr) death_test_child = true;
  ::testing::InitGoogleTest(&argc, argv);
  g_test_pid = ::getpid();
  ::testing::UnitTest::GetInstance()->listeners().Append(new LibraryStateReset);
  // Only a namespace of our own may be emptied.
  if (g_private_ipc) ::testing::UnitTest::GetInstance()->listeners().Append(new IpcNamespaceReset);
  if (!death_test_child) std::atexit(refuse_early_exit);
  const int result = RUN_ALL_TESTS();
  g_tests_done = true;
  return result;
}
