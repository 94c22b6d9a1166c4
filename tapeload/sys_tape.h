// Host calls of tapeload that the file access library has no wrapper for:
// the tape control request, a close whose result matters, and the pipe of
// the printout. Like the library's wrappers (vurn/host/sys_io.h) each first
// passes the fault seam, so tests count them and make them fail.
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

}  // namespace tapeload
