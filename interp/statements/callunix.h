// Host commands: CALLUNIX runs a command line through the user's shell with
// the terminal handed to it, and the interpreter's own helpers (compare
// tools, the host sort, tape script, broadcast control) run by argument
// vector from the installation's bin folder or an absolute path. Both wait
// for the child by its pid and turn its end into a small result code; a
// background command's end is reaped with the other children (children.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace interp::statements {

// Modes of sys_callunix.
inline constexpr int kCallunixWait = 0;
inline constexpr int kCallunixBackground = 1;
inline constexpr int kCallunixWaitToo = 2;
inline constexpr int kCallunixAltEmulation = 10;
inline constexpr int kCallunixInternal = 30;  // no terminal switches

// User option bits: a user number for the child (" -u N" appended); bit 0
// also starts the per-user file access server and leaves the number with it.
inline constexpr int kUserOptServer = 1;
inline constexpr int kUserOptNumber = 2;
// Flag bits: the command is a NUL-terminated string (else high-bit); the
// child's terminal has echo off and caps lock is left alone.
inline constexpr int kFlagPlainString = 1;
inline constexpr int kFlagEchoOff = 2;

// Results.
inline constexpr int kCallunixRan = 0;
inline constexpr int kCallunixSignalled = 1;  // *exit_status is the signal number
inline constexpr int kCallunixRefused = 3;    // bad mode, or '&' outside quotes
inline constexpr int kCallunixNoAltMode = 4;
inline constexpr int kCallunixNoUserNumber = 5;
inline constexpr int kCallunixForkFailed = -1;

// Exit status of a child whose per-user server could not be started, and of
// one whose shell could not be executed.
inline constexpr int kChildServerFailed = 5;
inline constexpr int kChildExecFailed = 6;

// Runs command (a high-bit string of at most 256 bytes inside the machine,
// or with kFlagPlainString a NUL-terminated string) in mode; *exit_status
// receives the child's exit code or ending signal when it was waited for.
// keep_privileges: the child keeps the interpreter's ids and umask.
int sys_callunix(int mode, const void* command, int user_options, int flags, int keep_privileges,
                 int* exit_status);

// 1 when c occurs outside single-quoted stretches of s, else 0.
int char_outside_quotes(const char* s, int c);

// An internal command, run by argument vector and never through a shell, so
// names and paths in its arguments reach the program exactly as they are:
// program is an absolute path, or else a name in the installation's bin
// folder (KWE/bin); it is never looked up on PATH. The child's argv[0] is
// the program's last name.
struct InternalCommand {
  std::string program;
  std::vector<std::string> args;  // after the program name
  bool quiet = false;             // standard error (and output, unless given) to /dev/null
  int flags = 0;                  // kFlagEchoOff for the host sort
  int input_fd = -1;              // becomes the child's standard input when set
  int output_fd = -1;             // becomes the child's standard output when set
  std::vector<std::string> env;   // "NAME=value" entries set in the child's environment
};
// Runs it waited, keeping the interpreter's privileges (mode 30); the result
// codes of sys_callunix, or kCallunixNotExecuted when the program could not
// be executed (errno says why; *exit_status is then not set). The caller
// keeps its descriptors; the child gets only its standard three.
inline constexpr int kCallunixNotExecuted = -2;
int callunix_internal(const InternalCommand& command, int* exit_status);

// The host path an internal program is run from.
std::string internal_program_path(const std::string& program);

// Child user number held by CALLUNIX (-1 none): kept only when the per-user
// server was started with it.
int callunix_child_user();

}  // namespace interp::statements
