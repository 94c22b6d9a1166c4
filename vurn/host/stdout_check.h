// The last look of a program at its standard output: whatever it wrote
// there either arrived or the program says so and ends with a failure, so
// that output lost to a full disk or a broken pipe is never reported as
// success.
#pragma once

namespace vurn {

// The exit status for lost output of the programs that have no status of
// their own for a failed write (the value sysexits.h names EX_IOERR).
inline constexpr int kOutputLostStatus = 74;

// Flushes and closes standard output, at the program's end: nothing may be
// written there afterwards. When anything written there was lost (a write
// through stdio, the flush or the close failed, or `write_error` is the
// errno of a failed write the program made on descriptor 1 itself), writes
// "<program>: cannot write standard output: <reason>" on standard error
// (without the reason when only the stream's error flag tells of an
// earlier failure) and returns `lost_status`, or `status` when that already
// tells a failure. Otherwise returns `status`.
int stdout_exit_status(const char* program, int status, int lost_status = kOutputLostStatus, int write_error = 0);

}  // namespace vurn
