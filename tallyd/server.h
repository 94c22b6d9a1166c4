// Life of the user-number server: start-up (pid file, IPC objects and their
// initial contents), the request loop, and the cleanup that removes
// everything again.
//
// States and the function for each transition:
//  1. starting: server_start creates the pid file and the IPC objects;
//     any failure is fatal (exit 3, cleanup).
//  2. serving: server_run takes one request at a time and acts on the flags
//     set by signals between requests; a pid file that is no longer the
//     server's own ends it (pid_watch.h).
//  3. ended: server_exit(status) cleans up and exits: 0 after a stop
//     request, 4 after SIGTERM or SIGINT, 3 after a fatal error.
#pragma once

namespace tallyd {

struct ServerOptions {
  bool restart = false;   // -c: ask a running server to end first
  bool detached = false;  // -q: keep nothing of the caller (detach.h)
  int ping_minutes = 30;  // -p
};

// Installs the signal handlers and reads the environment settings.
void server_init();

// Start-up steps from the restart request to the shared pid-file lock. A
// server asked to end before it made its objects ends without making them.
void server_start(const ServerOptions& options);

// The request loop; never returns.
[[noreturn]] void server_run();

// Sets the alarm for the earliest of the next ping and the moment the
// oldest reply on the queue becomes stale; changes it only when that moment
// changed.
void arm_timer();

// Cleanup (unless another server runs) and exit.
[[noreturn]] void server_exit(int status);

// tallyd -k: SIGTERM to the running server (0), found as the holder of its
// pid file's lock and checked to run tallyd; a lock whose holder cannot be
// named or that is held by another program stops nothing and returns 1 with
// a line saying so. Without a server: removes stale IPC objects, says
// "tallyd is not running" and returns 1.
int kill_server();

// tallyd -r: empties the queue (0); 1 "tallyd is not running" without one.
int clear_queue();

}  // namespace tallyd
