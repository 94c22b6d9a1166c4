// Ending the interpreter: the orderly shutdown, the undoing of a partial
// start-up, and stop and terminate requests from signals and messages.
#pragma once

namespace interp::core {

// Exit status of a start that failed after the process was running (stage 0):
// no program ever ran, because the start device, volume, library or /SCF
// could not be opened, or the start program (and program 0 after it) could
// not be loaded.
inline constexpr int kExitStartProgram = 5;

[[noreturn]] void shutdown_exit();
[[noreturn]] void exit_early();
// Stops now, or after the current instruction while the file access library
// is inside a shared-table update.
void request_stop();
// A terminate request (exit status 7), carried out like request_stop.
void request_terminate();

}  // namespace interp::core
