// SAKS key files (system routine -76): the node functions with which IL
// programs build and search B-trees of 8192-byte nodes, one track each, in
// an element file open as one of the 32 files. The IL program runs the tree
// algorithms; these functions read, lock, change, write back and unlock
// nodes through the library's track commands (saks_buffers.h) and keep a
// free list of nodes in node 0.
//
// Parameters, in the user page: function F1; file N0 + F0; node N1; entry
// N2; record number N3; child N4; entry or node N5, N6 and count N7 for
// copying and shifting; compare lengths N18 and N20; keys in the X buffer
// (from its start) and, for Compare Key, at Z's current pointer; header and
// configuration out into R and in from W (from their starts). Results in
// STATUS, F2, N1, N2, N3 and N4.
//
// The work area: Start takes a memory segment and puts its start into user
// page bytes 510-511; Finish, which program reset also runs, gives it back
// and writes back and unlocks every node still held.
#pragma once

namespace interp::saks {

// SAKS statuses (the -76 routine restarts the program with STATUS := the
// status when it is not 0; 128 is run-time error 19).
inline constexpr int kNotStarted = 2;
inline constexpr int kSameNode = 5;

// Function 18: 0, or 128 when a node could not be written back.
int saks_finish();

// ---- system routine -76 ----

// The SAKS key-file function F1: 0 or the SAKS status (128 and above: a
// track read or write failed, which saks_error reports as run-time error 19
// with the function, file and node of that call).
int saks_call();
void saks_error();
// What follows the function by its status r: 0 nothing; 1..127 STATUS := r;
// 128 and above saks_error. For every non-zero r, ESC := 0 and the ESCAPE
// path, which then restarts at program 0.
void sys_saks_status(int r);
// The routine: the function, then what its status asks for.
void sys_saks();

}  // namespace interp::saks
