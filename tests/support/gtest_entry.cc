// Entry point of every test program. Each test process gets a private System
// V IPC namespace first, so the fixed keys of the shared tables, the message
// queue and the semaphore never meet another test's objects.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool enter_private_ipc_namespace() {
  if (::unshare(CLONE_NEWIPC) == 0) return true;
  // Not root: a user namespace grants the right to make an IPC namespace.
  return ::unshare(CLONE_NEWUSER | CLONE_NEWIPC) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!enter_private_ipc_namespace())
    std::fprintf(stderr, "test: no private IPC namespace; IPC tests may clash\n");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
