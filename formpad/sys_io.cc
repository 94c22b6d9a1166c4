#include "formpad/sys_io.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "vurn/host/sys_io.h"

namespace formpad {
namespace {

volatile std::sig_atomic_t hangup_flag = 0;

void on_hangup(int) { hangup_flag = 1; }

}  // namespace

int sys_open_tty() { return vurn::sys_open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

void install_hangup_handler() {
  struct sigaction action {};
  action.sa_handler = on_hangup;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the key read must see the hang-up
  (void)sigaction(SIGHUP, &action, nullptr);
}

bool hangup_seen() { return hangup_flag != 0; }

ByteRead sys_read_byte(int fd, int timeout_ds, char& out) {
  for (;;) {
    if (hangup_flag) return ByteRead::kEnd;
    // The poll is not repeated after a signal: the hang-up is looked at first.
    const int ready = vurn::sys_poll_one(fd, POLLIN, timeout_ds < 0 ? -1 : timeout_ds * 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ByteRead::kEnd;
    }
    if (ready == 0) return ByteRead::kTimeout;
    const std::int64_t got = vurn::sys_read_some(fd, &out, 1);
    if (got == 1) return ByteRead::kByte;
    if (got < 0 && errno == EAGAIN) continue;
    return ByteRead::kEnd;  // end of file, hang-up (EIO) or another error
  }
}

}  // namespace formpad
