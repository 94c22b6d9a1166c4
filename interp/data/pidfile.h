// Pid files of daemons ("<root>/pid/<name>") and the test whether a process
// still runs. A daemon holds a lock on its pid file for as long as it runs,
// so a second copy finds it taken and stops.
#pragma once

#include <string>

// Opens or creates the pid file of `name` (mode 0644), takes an exclusive
// non-blocking lock on it and writes the pid in decimal. Returns 0 with the
// open descriptor in *fd; 1 "cannot create ..." (open failed), 2 "<name>
// already running." (the lock is held), 3 "cannot write ..." (short write).
// On 2 and 3 the file is closed again. The text goes to *message when given.
int pidfile_create(const char* name, int* fd, std::string* message);

// Turns the daemon's lock into a shared one, so a second daemon still fails
// to take its exclusive lock while readers may look. 0, or 1 "cannot lock ...".
int pidfile_lock(const char* name, int fd, std::string* message);

// Unlocks, closes and removes the pid file; fd -1 does nothing.
void pidfile_remove(const char* name, int fd);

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
