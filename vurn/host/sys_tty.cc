/*
 * Reads and sets terminal modes and flushes unread input, repeating each call while a signal
 * interrupts it; a due fault returns false before the terminal is touched.
 */
#include "vurn/host/sys_tty.h"

#include "vurn/host/restart.h"
#include "vurn/host/sys_io.h"

namespace vurn {

bool sys_tty_get(int fd, termios& modes) {
  if (sys_fault_due()) return false;
  return restart_on_eintr([&] { return ::tcgetattr(fd, &modes); }) == 0;
}

bool sys_tty_set(int fd, const termios& modes) {
  if (sys_fault_due()) return false;
  return restart_on_eintr([&] { return ::tcsetattr(fd, TCSANOW, &modes); }) == 0;
}

bool sys_tty_discard_input(int fd) {
  if (sys_fault_due()) return false;
  return restart_on_eintr([&] { return ::tcflush(fd, TCIFLUSH); }) == 0;
}

}  // namespace vurn
