// The one loop that repeats a system call while a signal interrupts it, for
// the wrappers of the interpreter and the server (sys_*.cc, sys_io.cc). A
// wrapped call fails with -1 and errno; EINTR means a signal handler ran
// before the call could finish. close() is never repeated: after EINTR the
// descriptor may already be gone.
#pragma once

#include <cerrno>

namespace interp::data {

// call() again while it fails with EINTR; the last result.
template <class Call>
auto restart_on_eintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// As above, but an interruption after which stop() holds ends the wait: -1
// with errno EINTR, for waits that a time-out or a request noted by a signal
// handler must break. stop() must leave errno alone.
template <class Call, class Stop>
auto restart_on_eintr(Call call, Stop stop) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR && !stop());
  return result;
}

}  // namespace interp::data
