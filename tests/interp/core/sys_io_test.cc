// The utility services: the queue of copied blocks and the ^D check.
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/sys_io.h"
#include "tests/support/poll.h"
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
  g_ilmon_loaded = 0;
}

// Input that keeps coming is discarded until a second passes without a
// byte. The typist types each key once the one before is gone, so the flush
// always has input coming and returns only after the last key.
TEST(TtyFlushInput, DiscardsInputUntilItStops) {
  int keys[2], done[2];
  ASSERT_EQ(::pipe(keys), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t typist = testsupport::run_in_child([&]() -> int {
    for (int i = 0; i < 6; ++i) {
      testsupport::poll_until([&] {
        int waiting = 1;
        return ::ioctl(keys[0], FIONREAD, &waiting) != 0 || waiting == 0;
      });
      (void)!::write(keys[1], "k", 1);
    }
    (void)!::write(done[1], "d", 1);
    ::pause();  // holds the pipe open, silent
    return 0;
  });
  ::close(keys[1]);
  ::close(done[1]);
  const int saved = ::dup(0);
  ::dup2(keys[0], 0);
  tty_flush_input();
  ::dup2(saved, 0);
  ::close(saved);
  int left = -1;
  EXPECT_EQ(::ioctl(keys[0], FIONREAD, &left), 0);
  EXPECT_EQ(left, 0) << "every key discarded";
  pollfd typed{done[0], POLLIN, 0};
  EXPECT_EQ(::poll(&typed, 1, 0), 1) << "the flush went on while keys came";
  ::kill(typist, SIGKILL);
  testsupport::wait_child(typist);
  ::close(keys[0]);
  ::close(done[0]);
}

}  // namespace
