// The alarm that breaks a blocking call through a jump: an alarm ringing
// before the call is entered still ends it, the caller's handler and alarm
// come back, one taking at a time, and a taking whose frame a jump of the
// caller's left is given back on request. Each check runs in a child, so
// that a call left blocking fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <csetjmp>
#include <new>

#include "tests/support/tallyd_server.h"
#include "vurn/host/alarm_jump.h"

namespace {

using testsupport::run_in_child;
using testsupport::wait_child;
using vurn::AlarmJump;

volatile sig_atomic_t g_own_rang = 0;
void own_handler(int) { g_own_rang = 1; }

void install_own_handler() {
  struct sigaction sa {};
  sa.sa_handler = own_handler;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGALRM, &sa, nullptr);
}

bool own_handler_installed() {
  struct sigaction now {};
  ::sigaction(SIGALRM, nullptr, &now);
  return now.sa_handler == own_handler;
}

// A read of a pipe nobody writes: blocks until something breaks it.
struct BlockingRead {
  int fd;
  bool rang_first;  // the alarm rings just before the read is entered
};

void blocking_read(void* context) {
  auto* read = static_cast<BlockingRead*>(context);
  if (read->rang_first) ::raise(SIGALRM);
  char c;
  (void)!::read(read->fd, &c, 1);
}

TEST(AlarmJump, AnAlarmBeforeTheCallIsEnteredStillEndsIt) {
  for (const bool rang_first : {true, false}) {
    SCOPED_TRACE(rang_first);
    const pid_t pid = run_in_child([&] {
      int p[2];
      if (::pipe(p) != 0) return 2;
      BlockingRead read{p[0], rang_first};
      AlarmJump alarm;
      return alarm.run(1, &blocking_read, &read) ? 3 : 0;
    });
    EXPECT_EQ(wait_child(pid), 0);
  }
}

TEST(AlarmJump, AStepThatReturnsKeepsTheCallersHandlerAndAlarm) {
  const pid_t pid = run_in_child([] {
    install_own_handler();
    ::alarm(100);
    {
      AlarmJump alarm;
      if (own_handler_installed()) return 2;
      int calls = 0;
      const bool returned = alarm.run(5, [](void* c) { ++*static_cast<int*>(c); }, &calls);
      if (!returned || calls != 1) return 3;
    }
    const unsigned left = ::alarm(0);
    if (left == 0 || left > 100) return 4;
    if (!own_handler_installed() || g_own_rang != 0) return 5;
    return 0;
  });
  EXPECT_EQ(wait_child(pid), 0);
}

TEST(AlarmJump, OneTakingAtATime) {
  const pid_t pid = run_in_child([] {
    AlarmJump first;
    AlarmJump second;
    if (!first.active() || second.active()) return 2;
    int calls = 0;
    if (second.run(1, [](void* c) { ++*static_cast<int*>(c); }, &calls) || calls != 0) return 3;
    return 0;
  });
  EXPECT_EQ(wait_child(pid), 0);
}

sigjmp_buf g_caller_jump;

void leave_by_caller_jump(void*) { siglongjmp(g_caller_jump, 1); }

// A run-time error leaves the step through a jump of its own, past the
// frame that holds the taking: release gives handler and alarm back, and a
// later alarm no longer jumps into the frame that is gone.
TEST(AlarmJump, ReleaseGivesBackATakingWhoseFrameIsGone) {
  const pid_t pid = run_in_child([] {
    install_own_handler();
    ::alarm(100);
    if (sigsetjmp(g_caller_jump, 1) == 0) {
      alignas(AlarmJump) static unsigned char storage[sizeof(AlarmJump)];
      AlarmJump* alarm = new (storage) AlarmJump;  // never destroyed, as after a jump
      (void)alarm->run(5, &leave_by_caller_jump, nullptr);
      return 2;
    }
    vurn::alarm_jump_release();
    const unsigned left = ::alarm(0);
    if (left == 0 || left > 100) return 3;
    if (!own_handler_installed()) return 4;
    ::raise(SIGALRM);
    if (g_own_rang != 1) return 5;
    AlarmJump again;
    return again.active() ? 0 : 6;
  });
  EXPECT_EQ(wait_child(pid), 0);
}

}  // namespace
