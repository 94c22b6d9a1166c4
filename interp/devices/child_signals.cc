/*
 * Forks with all signals blocked; the parent must then call restore_signals, even after a failed
 * fork, and the child child_signal_defaults.
 */
#include "interp/devices/child_signals.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "interp/core/term_port.h"

namespace interp::devices {

pid_t fork_signals_held(sigset_t* held) {
  core::out_flush();
  // Buffered output left here would be duplicated in the child's memory.
  std::fflush(nullptr);
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, held);
  return ::fork();
}

void restore_signals(const sigset_t& held) { ::sigprocmask(SIG_SETMASK, &held, nullptr); }

void child_signal_defaults(std::initializer_list<int> ignored) {
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) std::signal(sig, SIG_DFL);
  // Must precede the unblocking, so that a pending signal meets its new disposition.
  for (int sig : ignored) std::signal(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace interp::devices
