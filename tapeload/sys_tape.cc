/*
 * Thin wrappers over host calls. Each asks vurn::sys_fault_due() first and reports failure when a
 * fault is due, without making its usual call. Interrupted ioctl, dup2 and renameat2 calls are
 * repeated, but close is not: on Linux the descriptor is gone even after EINTR, and its number may
 * already be in use again.
 */
#include "tapeload/sys_tape.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <cerrno>

#include "vurn/host/sys_io.h"

namespace tapeload {

TapeControl sys_tape_control(int fd) {
  if (vurn::sys_fault_due()) return TapeControl::kFailed;
  struct mtget state = {};
  int rc;
  do {
    rc = ::ioctl(fd, MTIOCGET, &state);
  } while (rc < 0 && errno == EINTR);
  // A refused MTIOCGET, whatever its errno, counts as no tape, so files and pipes never fail here.
  if (rc < 0) return TapeControl::kSkipped;
  struct mtop rewind = {};
  rewind.mt_op = MTREW;
  rewind.mt_count = 1;
  do {
    rc = ::ioctl(fd, MTIOCTOP, &rewind);
  } while (rc < 0 && errno == EINTR);
  return rc == 0 ? TapeControl::kRewound : TapeControl::kFailed;
}

int sys_close_checked(int fd) {
  if (vurn::sys_fault_due()) {
    // close may overwrite errno, and the caller must see the fault's.
    const int error = errno;
    ::close(fd);  // the descriptor goes either way
    errno = error;
    return -1;
  }
  return ::close(fd);
}

bool sys_pipe(int fds[2]) {
  if (vurn::sys_fault_due()) return false;
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

bool sys_dup2(int from, int to) {
  if (vurn::sys_fault_due()) return false;
  int rc;
  do {
    rc = ::dup2(from, to);
  } while (rc < 0 && errno == EINTR);
  return rc >= 0;
}

bool sys_rename_exchange(const char* a, const char* b) {
  if (vurn::sys_fault_due()) return false;
  int rc;
  do {
    rc = ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace tapeload
