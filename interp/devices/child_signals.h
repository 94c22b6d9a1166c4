// The signal discipline of the device children (printer filters, device
// copies): none of the interpreter's handlers may run in a child (a stop
// would resume the IL program there), so every signal is held from before
// the fork until the child has put the defaults back.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <initializer_list>

namespace interp::devices {

// Flushes the interpreter's output, holds every signal and forks; the
// parent's previous mask is left in *held for restore_signals.
pid_t fork_signals_held(sigset_t* held);
// In the parent after fork_signals_held.
void restore_signals(const sigset_t& held);
// In the child: every handler back to its default, the signals in ignored
// ignored, then nothing held.
void child_signal_defaults(std::initializer_list<int> ignored = {});

}  // namespace interp::devices
