// Host files and pipes on text channels: opened by their host path, a pipe
// waiting for its other end under a time-out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "vurn/format/tree_modes.h"
#include "vurn/host/alarm_jump.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnerr.h"
#include "vurn/text/txtchan.h"
#include "vurn/text/txtchan_slots.h"

namespace vurn {
namespace {

int g_pipe_timeout = 30;
// One open of a pipe, run under the alarm: what it got is noted as soon as
// the open returns, so that an alarm ringing afterwards does not lose the
// descriptor.
struct PipeOpen {
  const char* path;
  int flags;
  volatile int fd = -1;
  volatile int err = 0;
};

void open_pipe_step(void* context) {
  auto* open = static_cast<PipeOpen*>(context);
  // Outside the data tree: a pipe or device the program names.
  open->fd = sys_open_once(open->path, open->flags);
  open->err = errno;
}

// Opens a pipe under the time-out. The alarm leaves the open through a jump,
// also when it rings before the open is entered; other signals make it try
// again for the time left. The caller's pending alarm and handler come back
// afterwards; no alarm of ours stays armed.
int open_pipe(const char* path, int flags, bool& timed_out) {
  timed_out = false;
  const std::time_t start = std::time(nullptr);
  PipeOpen open{path, flags | O_CLOEXEC};
  AlarmJump alarm;
  for (;;) {
    const long left = g_pipe_timeout - static_cast<long>(std::time(nullptr) - start);
    if (left <= 0 || !alarm.active()) {
      timed_out = true;
      break;
    }
    const bool returned = alarm.run(static_cast<unsigned>(left), &open_pipe_step, &open);
    if (open.fd >= 0) break;
    if (!returned) {
      timed_out = true;
      break;
    }
    if (open.err != EINTR) break;
  }
  errno = timed_out ? EINTR : open.err;
  return open.fd;
}

}  // namespace

int set_pipe_timeout(int seconds) {
  const int previous = g_pipe_timeout;
  g_pipe_timeout = seconds;
  return previous;
}

Result open_host_file(int chan, bool write, const char* path, int kind, int block_mode) {
  if (!channel_in_range(chan)) return Result::status(TextStatus::kChannelRange);
  if (slot_of(chan) != nullptr) return Result::status(TextStatus::kChannelOpen);
  const int slot = free_slot();
  if (slot < 0) return Result::status(TextStatus::kNoSlot);
  if (path == nullptr || *path == '\0') return Result::status(TextStatus::kNotFound);
  const bool converted = kind == kTfaHostConverted;
  bool pipe = false;
  struct stat st {};
  if (sys_stat(path, st)) {
    if (S_ISDIR(st.st_mode)) return Result::status(TextStatus::kDirectory);
    pipe = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  } else if (errno != ENOENT) {
    return Result::host_now();
  }
  int fd = -1;
  bool timed_out = false;
  if (pipe)
    fd = open_pipe(path, write ? O_WRONLY : O_RDONLY, timed_out);
  else
    // Outside the data tree: a host file the program names.
    fd = sys_open(path, (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, kDocumentCreateMode);
  if (timed_out) return Result::vurn(VE_PIPE_TIMEOUT);
  if (fd < 0) return open_failure(errno, pipe);
  UniqueFd owner(fd);
  if (!pipe && !whole_file_lock(fd, write)) return Result::status(TextStatus::kInUse);
  fill_slot(chan, slot, owner.release(), converted, pipe ? 1 : 0, write, kind, block_mode, {});
  return Result::ok();
}

}  // namespace vurn
