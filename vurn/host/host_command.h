// Running host commands from the engine (the extension hook, directory
// renames): always fork and exec on an argument vector, never through a
// shell, so names and paths in the arguments reach the program exactly as
// they are. SIGUSR1 is held while the command is being started, so the
// interpreter's message signal cannot interrupt the fork half-way.
#pragma once

namespace vurn {

enum class HostRun {
  kBackground,  // started and left running; nothing waits for it
  kWait,        // waited for; the exit status is the result
};

// Runs argv[0] (a path, or a name searched on PATH) with argv (ended by a
// null). The child gets the signal mask of before the call and none of this
// process's descriptors above 2 (element files keep their locks only in
// this process). kBackground: 0 when the program was started (a program
// that cannot be executed fails in the background unseen). kWait: the
// command's exit status, 128 + signal when it was killed, 127 when it could
// not be executed. -1 with errno when no process could be made.
int run_host_command(const char* const argv[], HostRun mode);

}  // namespace vurn
