// Waiting in tests: for a condition, never for a time. The limit only ends
// a wait on a stalled machine; it is never what a test measures.
#pragma once

#include <time.h>

#include <chrono>

namespace testsupport {

inline constexpr std::chrono::milliseconds kPollLimit = std::chrono::minutes(2);

// Tries `done` until it holds or the limit has passed: whether it held.
template <typename Done>
bool poll_until(Done done, std::chrono::milliseconds limit = kPollLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    const timespec tick{0, 1000000};  // between tries, so the others can run
    ::nanosleep(&tick, nullptr);
  }
  return true;
}

}  // namespace testsupport
