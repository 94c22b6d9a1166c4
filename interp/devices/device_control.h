// The device channel of SYSTASK 9: a streamer tape or a disk work file of
// the device map ("config/dev_config", interp/data/devmap.h) used as a
// sequential device. The function code is STATUS, the device number VOL, the
// count N0 and, for the copies, the file number N1; the result replaces
// STATUS.
//
//   code  function                       tape (kinds 1, 2)     work file (3)
//      8  rewind                         kwe_tape rewind       seek to 0
//   9-15  retension, erase, skip/write   kwe_tape <word> N0    nothing
//         file marks and records
//     16  open device VOL (N0 1: write)  the path              "<path>.<pid>"
//     17  close                          close, rewind 1       close, remove
//     20  copy N0 tracks device -> file  both
//     21  copy N0 tracks file -> device  both
//     22  close and open again           reopen                nothing
//  18, 19 nothing
//
// Tape positioning runs "$KWE/bin/kwe_tape <path> <word> <count>" by
// argument vector and opens the device again afterwards (the rewind at
// close does not). Copies move whole 8192-byte tracks from the start of the
// element file, at most ten tracks a transfer.
//
// Invariants:
//  1. At most one device is open; its descriptor and the flags it was
//     opened with are kept so that positioning can open it again.
//  2. The file side of a copy is opened, used and closed by a child
//     process: closing a second descriptor of an element file in the
//     interpreter would drop every lock the interpreter holds on that file
//     (record locks and protection are per process and file).
//  3. Copy 20 writes raw tracks only while this process protects the whole
//     file (it gives 16 without writing when that cannot be had); the
//     interpreter's read cache is dropped afterwards. The library re-reads
//     its track buffer in every command.
//  4. A work file is always created new, mode 0600 (a stale one of a dead
//     process with the same pid, owned by the same user, is removed first),
//     and removed when the device is closed.
#pragma once

#include <cstdint>
#include <string>

namespace interp::devices {

// Result codes (STATUS).
enum DeviceResult : int {
  kDevDone = 0,
  kDevTapeCommandFailed = 1,
  kDevCannotOpen = 2,
  kDevFileReadError = 3,
  kDevFileWriteError = 4,
  kDevUnknownDevice = 6,
  kDevKindUnsupported = 7,
  kDevReadError = 9,
  kDevWriteError = 10,
  kDevNotOpen = 12,  // also: a seek on the device failed
  kDevCloseFailed = 14,
  kDevFileOpenFailed = 16,
  kDevFileCloseFailed = 17,
  kDevFileSeekFailed = 18,
  kDevFileTooShort = 19,
  kDevNoFile = 20,
  kDevAlreadyOpen = 100,
  kDevReopenFailed = 101,
  kDevInvalidCode = 255,
};

inline constexpr int kTrackBytes = 8192;
inline constexpr int kCopyChunkTracks = 10;

// Runs function `code` on device `device` with count n0 and file number n1.
int devc_run(int code, int device, std::int64_t n0, std::int64_t n1);

// The transfer of copies 20 (to_file) and 21 once the file is known: the
// first `tracks` tracks between the host file at path and the open device,
// from the device's position; the result code. (The copies find the path
// of their file number and protect it first.)
int devc_copy_tracks(bool to_file, const std::string& path, std::int64_t tracks);

// Closes an open device (as code 17); nothing when none is open. Program
// reset runs it.
void devc_close();

// The device's error flag: set when a tape command or a copy failed,
// cleared when a device is opened.
bool devc_error_flag();
// The descriptor of the open device (-1 none).
int devc_fd();


// SYSTASK 9: device control by STATUS (the result replaces it).
void devc_control();
// Start-up: the printer and device steps of program reset.
void dev_reset_steps();

}  // namespace interp::devices
