// The utility services: the queue of copied blocks and the EINTR-safe calls.
#include <signal.h>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/sys_io.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;

TEST(Queue, HandsOutCopiesOldestFirst) {
  Queue q;
  EXPECT_EQ(q_head_size(&q), nullptr);
  EXPECT_EQ(q_take(&q), 0);
  char block[4] = "A";
  ASSERT_EQ(q_put(&q, block, 2), 1);
  std::strcpy(block, "B");  // the queue holds its own copy
  ASSERT_EQ(q_put(&q, block, 2), 1);
  ASSERT_EQ(q_put(&q, "C", 2), 1);
  EXPECT_EQ(q.count, 3);
  EXPECT_STREQ(static_cast<const char*>(q_head_size(&q)), "A");
  EXPECT_EQ(q_take(&q), 1);
  EXPECT_STREQ(static_cast<const char*>(q_head_size(&q)), "B");
  ASSERT_EQ(q_put(&q, "D", 2), 1);
  EXPECT_EQ(q_take(&q), 1);
  EXPECT_STREQ(static_cast<const char*>(q_head_size(&q)), "C");
  q_clear(&q);
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(q_head_size(&q), nullptr);
}

void on_alarm(int) {}

TEST(RtRead, AReadInterruptedByASignalIsRepeated) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct sigaction sa {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: read() itself returns EINTR
  ::sigaction(SIGALRM, &sa, nullptr);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::usleep(300000);
    (void)!::write(fds[1], "x", 1);
    ::_exit(0);
  }
  itimerval t{};
  t.it_value.tv_usec = 100000;
  ::setitimer(ITIMER_REAL, &t, nullptr);
  char c = 0;
  EXPECT_EQ(rt_read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::waitpid(writer, nullptr, 0);
}

TEST(RtWrite, AFullDeviceIsReportedAsNoSpace) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  errno = 0;
  EXPECT_EQ(rt_write(fd, "abc", 3), -1);
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

TEST(KeyCheckMonitor, ControlDEndsTheInputOnlyWhereTheMonitorIsAllowed) {
  g_settings.monitor_enable = false;
  g_ilmon_loaded = 0;
  EXPECT_EQ(key_check_monitor(4), 4);  // passed through as the key
  EXPECT_EQ(g_ilmon_loaded, 0);
  g_settings.monitor_enable = true;
  EXPECT_EQ(key_check_monitor('A'), 'A');
  EXPECT_EQ(key_check_monitor(4), 10);  // ends the entry like RETURN
  EXPECT_EQ(g_ilmon_loaded, 1);        // the monitor stops before the next instruction
  g_settings.monitor_enable = false;
}

// Input that keeps coming is discarded until a second passes without a byte.
TEST(TtyFlushInput, ReturnsASecondAfterTheLastByte) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t typist = testsupport::run_in_child([&]() -> int {
    for (int i = 0; i < 6; ++i) {
      (void)!::write(fds[1], "k", 1);
      testsupport::sleep_ms(100);
    }
    testsupport::sleep_ms(3000);  // holds the pipe open, silent
    return 0;
  });
  ::close(fds[1]);
  const int saved = ::dup(0);
  ::dup2(fds[0], 0);
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  tty_flush_input();
  clock_gettime(CLOCK_MONOTONIC, &b);
  ::dup2(saved, 0);
  const double s = static_cast<double>(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
  EXPECT_GE(s, 1.4);  // 0.5 s of typing, then one silent second
  EXPECT_LE(s, 2.5);
  ::kill(typist, SIGKILL);
  testsupport::wait_child(typist);
}

}  // namespace
