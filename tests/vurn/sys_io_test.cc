// The host wrappers' restart and short-write rules, on real descriptors: a
// read that a signal interrupts is made again, and a write that the device
// takes nothing of fails as ENOSPC.
#include "vurn/host/sys_io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/poll.h"
#include "tests/support/tallyd_server.h"

namespace {

// The signal's handler brings the byte the interrupted read waits for.
int g_alarm_pipe = -1;
volatile std::sig_atomic_t g_alarms = 0;
void on_alarm(int) {
  g_alarms = g_alarms + 1;
  (void)!::write(g_alarm_pipe, "x", 1);
}

// The host's state letter of a process ('S': asleep, as in a blocking read).
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

TEST(SysReadSome, AReadInterruptedByASignalIsRepeated) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  g_alarm_pipe = fds[1];
  g_alarms = 0;
  struct sigaction sa {}, old {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: read() itself returns EINTR
  ::sigaction(SIGALRM, &sa, &old);
  // Once the test sleeps in its read, another process sends the signal.
  const pid_t reader = ::getpid();
  const pid_t sender = testsupport::run_in_child([&]() -> int {
    testsupport::poll_until([&] { return process_state(reader) == 'S'; });
    ::kill(reader, SIGALRM);
    return 0;
  });
  char c = 0;
  EXPECT_EQ(vurn::sys_read_some(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(g_alarms, 1);
  EXPECT_EQ(testsupport::wait_child(sender), 0);
  ::sigaction(SIGALRM, &old, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SysWriteStream, AFullDeviceIsReportedAsNoSpace) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  errno = 0;
  EXPECT_EQ(vurn::sys_write_stream(fd, "abc", 3), -1);
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

}  // namespace
