// Call trace of the client interface: every stub appends a request block
// (command, process, arguments) before its engine runs and a return block
// (outcome, status triple, the globals the command sets) after it. Switched
// on by cif_init when VURNTRACE is set; each block opens the trace file,
// appends and closes it, so processes sharing one file interleave only at
// block boundaries.
#pragma once

#include <string>

#include "vurn/l_vurnpkt.h"

namespace vurn {

bool trace_on();
// The user number the trace shows (-1 until cif_init notes one).
int trace_user();
void trace_note_user(int user);
// Switches the trace on with the file TRACELOG, or "/tmp/vurn%d" of `user`
// when TRACELOG is unset or empty. A file that cannot be written there
// (refused as a link, a pipe or someone else's file) leaves tracing off and
// is said once on standard error and in the error log; so is one that
// fails later.
void trace_enable(int user);
// Release terminal: the trace shows `user` and goes to "/tmp/vurn%d" of it.
// Nothing when tracing is off.
void trace_move_to_user(int user);
const std::string& trace_file();
// Back to the state of a process that never logged on: off, no file, no
// user (a test program runs many logons in one process).
void trace_reset();

// Appends one block to the trace file (nothing when tracing is off).
void trace_write(const std::string& block);

// The two blocks as they are written, for the process `pid`.
std::string trace_request_block(const vurn_packet& pk, int pid);
std::string trace_return_block(const vurn_packet& pk, bool success, int pid);

}  // namespace vurn

// Append the request block and the return block of one call.
void cif_prntcpkt(const vurn_packet& pk) noexcept;
void cif_prntretpkt(const vurn_packet& pk, int success) noexcept;
