/*
 * Rewinds a descriptor if it is a tape: a status request decides that first, so the rewind is
 * never sent to anything else.
 */
#include "tapeload/tape/sys_tape.h"

#include <sys/ioctl.h>
#include <sys/mtio.h>

#include "vurn/host/restart.h"
#include "vurn/host/sys_io.h"

namespace tapeload {

TapeControl sys_tape_control(int fd) {
  if (vurn::sys_fault_due()) return TapeControl::kFailed;
  struct mtget state = {};
  // Any failure here means no tape; only a failed rewind or a due fault gives kFailed.
  if (vurn::restart_on_eintr([&] { return ::ioctl(fd, MTIOCGET, &state); }) < 0) return TapeControl::kSkipped;
  struct mtop rewind = {};
  rewind.mt_op = MTREW;
  rewind.mt_count = 1;
  return vurn::restart_on_eintr([&] { return ::ioctl(fd, MTIOCTOP, &rewind); }) == 0 ? TapeControl::kRewound
                                                                                      : TapeControl::kFailed;
}

}  // namespace tapeload
