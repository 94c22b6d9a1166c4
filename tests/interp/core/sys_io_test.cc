// The utility services: the queue of copied blocks and the EINTR-safe calls.
#include <signal.h>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "interp/core/sys_io.h"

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

}  // namespace
