// Ending the interpreter: the orderly shutdown, the undoing of a partial
// start-up, and stop and terminate requests from signals and messages.
#pragma once

namespace interp::core {

// Exit status of a start that failed after the process was running (stage 0):
// opening the start program or its library failed.
inline constexpr int kExitStartProgram = 5;

[[noreturn]] void shutdown_exit();
[[noreturn]] void exit_early();
// Stops now, or after the current instruction while the file access library
// is inside a shared-table update.
void request_stop();
// A terminate request (exit status 7), carried out like request_stop.
void request_terminate();

}  // namespace interp::core
