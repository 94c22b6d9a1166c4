// Pid files of daemons ("<root>/pid/<name>", the root as kwe_root gives it)
// and the test whether a process still runs: the user-number server makes
// and keeps its own, its clients look at it. A daemon holds a lock on its
// pid file for as long as it runs, so a second copy finds it taken and stops.
#pragma once

#include <string>

namespace vurn {

// Makes the pid file of `name` (mode 0644) new, takes an exclusive
// non-blocking lock on it and writes the pid in decimal. A file found under
// the name is never written: when no daemon holds its lock it is removed
// under that lock (a link in its place is removed as it is) and a new file
// is made with O_EXCL. Returns 0 with the open descriptor in *fd; 1 "cannot
// create ..." (open failed, or what holds the name is no regular file), 2
// "<name> already running." (the lock is held), 3 "cannot write ..." (short
// write). On 2 and 3 the file is closed again. The text goes to *message
// when given.
int pidfile_create(const char* name, int* fd, std::string* message);

// Turns the daemon's lock into a shared one, so a second daemon still fails
// to take its exclusive lock while readers may look. 0, or 1 "cannot lock ...".
int pidfile_lock(const char* name, int fd, std::string* message);

// The path of the pid file of `name`: "<root>/pid/<name>".
std::string pidfile_path(const char* name);

// Whether the pid file of `name` still is the file open on `fd` (it was not
// removed or replaced since the daemon made it).
bool pidfile_still_ours(const char* name, int fd);

// Unlocks, closes and removes the pid file (when the name still is the file
// open on fd); fd -1 does nothing.
void pidfile_remove(const char* name, int fd);

// Whether a daemon runs, by the lock it holds on its pid file for as long
// as it runs (the certain test: a pid in a file may name any process). The
// pid of the process holding the lock; 0 when it is held by a process
// whose pid cannot be known here, or when the file cannot be looked at (no
// right to), so that a daemon may run; -1 when nobody holds it, or there is
// no pid file (or only a link or other non-regular file in its place).
int pidfile_holder(const char* name);

// Removes the pid file of a daemon that is gone, under its lock: 0 removed
// or none there, 1 a daemon holds it, -1 it cannot be removed.
int pidfile_remove_stale(const char* name);

// The pid held in the file, or -1 when the file is missing, empty, or holds
// no positive number.
int pidfile_read(const char* name);

// The pid in the file when is_running confirms it, else -1.
int pidfile_running_pid(const char* name);

// 0 when process `pid` runs, 1 when not: asks "<root>/bin/pidprobe <pid>",
// which must exit 0 for a running process.
int is_running(int pid);

// Runs a command line through /bin/sh; the wait status, -1 when no shell ran.
int run_command(const char* text);

}  // namespace vurn
