// The host call of tapeload that is its own: the tape control request. It
// is built like the wrappers of vurn/host (sys_*.h), on their fault seam and
// restart loop, which give tapeload its other host calls.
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

}  // namespace tapeload
