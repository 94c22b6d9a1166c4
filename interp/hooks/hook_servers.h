// Hook servers: host programs that extend the interpreter, each a child
// connected by two pipes. A server is the program "<root>/servers/<name>",
// run with the arguments name, "-r3" and "-w4": it reads the interpreter's
// frames on descriptor 3 and writes its own on 4 (hook_frame.h), and has no
// other descriptor above 2. Its first frame says whether it started (op 0)
// or not (op 1, byte 1 the detail code).
//
// The servers named in "<root>/config/servers" (one name first on a line;
// '#' lines and empty lines skipped) start with the interpreter and stay
// for its whole life (state 1); others start when a program opens them
// (state 3) and end at close, at program reset and at the interpreter's end.
//
// System routine -4 (chooks_syscall, interp/core/services.h) by F0:
//   0 open: the server named in A (1-15 printable characters, no '/', not
//     starting with '.'); STATUS 0 and F1 its entry; 1 and N0 the detail
//     code when it did not start (1 also for a name that is refused, and
//     nothing runs); 2 no free entry; 3 no pipe; 5 no process.
//   1 call entry F1: STATUS 0 when the server ended the call, 253 when it
//     went away meanwhile (its entry is then free), 254 for an entry not in
//     use.
//   2 close entry F1: a configured server is left running; STATUS 254 for
//     an entry not in use.
//   other: STATUS 255.
#pragma once

#include <sys/types.h>

#include <string>

namespace interp::hooks {

inline constexpr int kDefaultServers = 10;
// A program names an entry in F1, one byte.
inline constexpr int kMaxServers = 256;

enum class ServerState : int { kFree = 0, kConfigured = 1, kOnDemand = 3 };

// The entries, for the tests and the monitor: state, pid and name of entry i
// (kFree beyond the table).
ServerState chooks_state(int i);
pid_t chooks_pid(int i);
std::string chooks_name(int i);
int chooks_table_size();

// Closes server i: op 3 to an on-demand server, both pipes closed, the
// entry freed; a configured server is left running. 0, or 1 for an entry
// not in use.
int chooks_close(int i);
// Program reset: closes every on-demand server.
void chooks_close_on_demand();
// After RELEASE TERMINAL: configured servers' pipes closed and entries
// freed; on-demand servers' pipes closed and, when start is set, started
// again; then the configured servers started from the file again. 0 or the
// error (72-76) of a start that failed, *server_name then the server's name
// (valid until the next start).
int chooks_restart(bool start, const char** server_name);
// True when pid was a server's: its pipes are closed and its entry freed.
bool chooks_child_died(pid_t pid);


// ---- start-up, system routine -4 and the core's services
// (interp/core/services.h) ----

// Start-up: the configured servers started; 0 or the error number (72-76)
// with the server name.
int chooks_init(const char** server_name);
// System routine -4: open, call or close a hook server by F0.
void chooks_syscall();
// Shutdown: every server ended.
void chooks_shutdown();
// A child that ended: true when it was a hook server.
bool chooks_claim_child(pid_t pid, int status);

}  // namespace interp::hooks
