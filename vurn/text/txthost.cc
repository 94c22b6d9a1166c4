// Host files and pipes on text channels: opened by their host path, a pipe
// waiting for its other end under a time-out.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "vurn/format/tree_modes.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnerr.h"
#include "vurn/text/txtchan.h"
#include "vurn/text/txtchan_slots.h"

namespace vurn {
namespace {

int g_pipe_timeout = 30;
volatile sig_atomic_t g_alarm_rang = 0;

void on_alarm(int) { g_alarm_rang = 1; }

// Opens a pipe under the time-out: an alarm whose handler only notes it
// interrupts the open; other signals make it try again for the time left.
// The caller's pending alarm and handler come back afterwards; no alarm of
// ours stays armed.
int open_pipe(const char* path, int flags, bool& timed_out) {
  timed_out = false;
  const unsigned caller_alarm = ::alarm(0);
  const std::time_t start = std::time(nullptr);
  struct sigaction ours {}, theirs {};
  ours.sa_handler = on_alarm;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = 0;  // no restart: the alarm must end the open
  ::sigaction(SIGALRM, &ours, &theirs);
  g_alarm_rang = 0;
  int fd = -1;
  int err = 0;
  for (;;) {
    const long left = g_pipe_timeout - static_cast<long>(std::time(nullptr) - start);
    if (left <= 0) {
      timed_out = true;
      break;
    }
    ::alarm(static_cast<unsigned>(left));
    fd = sys_open_once(path, flags | O_CLOEXEC);
    err = errno;
    ::alarm(0);
    if (fd >= 0) break;
    if (g_alarm_rang != 0) {
      timed_out = true;
      break;
    }
    if (err != EINTR) break;
  }
  ::sigaction(SIGALRM, &theirs, nullptr);
  if (caller_alarm != 0) {
    const long elapsed = static_cast<long>(std::time(nullptr) - start);
    const long rest = static_cast<long>(caller_alarm) - elapsed;
    ::alarm(static_cast<unsigned>(rest < 1 ? 1 : rest));
  }
  errno = err;
  return fd;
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
    fd = sys_open(path, (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, kDocumentCreateMode);
  if (timed_out) return Result::vurn(VE_PIPE_TIMEOUT);
  if (fd < 0) return open_failure(errno, pipe);
  UniqueFd owner(fd);
  if (!pipe && !whole_file_lock(fd, write)) return Result::status(TextStatus::kInUse);
  fill_slot(chan, slot, owner.release(), converted, pipe ? 1 : 0, write, kind, block_mode, {});
  return Result::ok();
}

}  // namespace vurn
