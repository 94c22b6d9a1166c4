// Host calls of tapeload that the file access library has no wrapper for:
// the tape control request, a close whose result matters, the pipe of the
// printout, and the exchange of a replaced element with its new copy. Like
// the library's wrappers (vurn/host/sys_io.h) each first passes the fault
// seam, so tests count them and make them fail.
#pragma once

namespace tapeload {

enum class TapeControl {
  kRewound,  // the descriptor is a tape and was rewound
  kSkipped,  // no tape (a file, a pipe): nothing to do, counted as done
  kFailed,   // errno says why
};

// The legacy control request 6, issued before a tape is closed and after a
// cartridge's reopen: a rewind (MTIOCTOP with MTREW) when the descriptor is
// a tape, which MTIOCGET tells.
TapeControl sys_tape_control(int fd);

// close(2), once: 0, or -1 with errno.
int sys_close_checked(int fd);

// pipe(2) with close-on-exec; false with errno.
bool sys_pipe(int fds[2]);

// dup2(2), repeated while interrupted; false with errno.
bool sys_dup2(int from, int to);

// Exchanges the names of two entries of one file system in one step
// (renameat2 with RENAME_EXCHANGE): a process killed around it leaves each
// name on the one entry or on the other, never on none. False with errno.
bool sys_rename_exchange(const char* a, const char* b);

}  // namespace tapeload
