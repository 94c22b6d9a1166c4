// The one restart loop of the host wrappers, the library's and every
// program's: a system call interrupted by a signal before it did anything
// (EINTR) is made again. A call fails when it returns a negative number or a
// null pointer. close(2) never goes through it: after EINTR the descriptor is
// gone either way.
#pragma once

#include <cerrno>
#include <type_traits>

namespace vurn {

template <typename Value>
constexpr bool call_failed(Value value) {
  if constexpr (std::is_pointer_v<Value>)
    return value == nullptr;
  else
    return value < 0;
}

// Makes `call` until it succeeds or fails with something other than EINTR;
// returns its last return value, with errno as that call left it.
template <typename Call>
auto restart_on_eintr(Call call) {
  for (;;) {
    const auto value = call();
    if (!call_failed(value) || errno != EINTR) return value;
  }
}

// As above, but an interruption after which stop() holds ends the wait: the
// failure with errno EINTR, for waits that a time-out or a request noted by
// a signal handler must break. stop() must leave errno alone.
template <typename Call, typename Stop>
auto restart_on_eintr(Call call, Stop stop) {
  for (;;) {
    const auto value = call();
    if (!call_failed(value) || errno != EINTR || stop()) return value;
  }
}

}  // namespace vurn
