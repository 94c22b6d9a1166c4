// A server started with -q, as a utility's logon starts it, keeps nothing
// of its caller: a pipeline or a $(...) around the utility ends when the
// utility does, and nothing the server says lands in the utility's files.
//
// Its standard output stays the caller's until the server serves: the
// logon reads the other end of that pipe, and its end tells the logon that
// the server serves or has ended. A logon that stopped waiting (it found
// another server's tables, or gave up) has closed its end; a server that
// finds that once it holds its pid file ends without serving, so no server
// a logon started comes up after the logon returned.
#pragma once

namespace tallyd {

// At the start: standard input and error on /dev/null, every descriptor
// above 2 closed, the log lines appended to KWE/log/tallyd.
void detach_from_caller();

// Standard output is a pipe that nobody reads any more.
bool caller_stopped_waiting();

// Once serving: standard output on /dev/null too.
void release_caller();

}  // namespace tallyd
