// The host calls of the terminal layer: opening the terminal, the hang-up
// flag and reading one key byte with an optional time-out, built on the
// host wrappers of vurn/host (their fault seam and restart loop).
#pragma once

namespace formpad {

// "/dev/tty" opened read-write, or -1.
int sys_open_tty();

// SIGHUP only sets a flag, so that a hang-up ends the key read and the
// program ends through its normal exit path.
void install_hangup_handler();
bool hangup_seen();

enum class ByteRead { kByte, kTimeout, kEnd };

// One byte from fd. timeout_ds < 0 waits for ever, otherwise at most that
// many tenths of a second. kEnd: end of file, hang-up or a read error.
ByteRead sys_read_byte(int fd, int timeout_ds, char& out);

}  // namespace formpad
