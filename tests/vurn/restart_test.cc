// The one restart loop of the wrappers: interruptions are repeated, real
// failures and results are not, and a stop condition ends the wait.
#include "vurn/host/restart.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A call that is interrupted `interruptions` times, then gives `result`
// (with errno EIO when the result is -1).
struct FakeCall {
  int interruptions;
  int result;
  int calls = 0;
  int operator()() {
    if (calls++ < interruptions) {
      errno = EINTR;
      return -1;
    }
    if (result == -1) errno = EIO;
    return result;
  }
};

TEST(RestartOnEintr, RepeatsInterruptionsOnlyAndReturnsTheLastResult) {
  const struct {
    int interruptions, result, calls;
  } rows[] = {{0, 5, 1}, {3, 5, 4}, {2, -1, 3}, {0, 0, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.interruptions);
    FakeCall call{row.interruptions, row.result};
    EXPECT_EQ(vurn::restart_on_eintr([&] { return call(); }), row.result);
    EXPECT_EQ(call.calls, row.calls);
    if (row.result == -1) {
      EXPECT_EQ(errno, EIO);
    }
  }
}

TEST(RestartOnEintr, AStopConditionEndsTheWaitAsInterrupted) {
  FakeCall call{5, 7};
  int checks = 0;
  EXPECT_EQ(vurn::restart_on_eintr([&] { return call(); }, [&] { return ++checks == 2; }),
            -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(call.calls, 2);

  FakeCall quiet{2, 7};
  EXPECT_EQ(vurn::restart_on_eintr([&] { return quiet(); }, [] { return false; }), 7);
  EXPECT_EQ(quiet.calls, 3);
}

}  // namespace
