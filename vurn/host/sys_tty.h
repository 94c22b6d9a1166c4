// System call wrappers for terminal modes (termios): reading and setting a
// terminal's modes and discarding its pending input. Like sys_io.h every
// wrapper passes the fault seam first.
#pragma once

#include <termios.h>

namespace vurn {

// tcgetattr(3); false with errno (ENOTTY for a descriptor that is no
// terminal).
[[nodiscard]] bool sys_tty_get(int fd, termios& modes);
// tcsetattr(3) at once (TCSANOW), repeated while interrupted.
[[nodiscard]] bool sys_tty_set(int fd, const termios& modes);
// tcflush(3) of the input the terminal has received and nobody read.
[[nodiscard]] bool sys_tty_discard_input(int fd);

}  // namespace vurn
