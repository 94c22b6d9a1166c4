/*
 * Runs host calls behind one process-wide counter, so that a chosen call can be made to fail, to
 * kill the process or to stop partway through a write. The armings are read from the environment
 * while the program loads and can be set again by the sys_*_nth functions. A counted wrapper asks
 * sys_fault_due(), or sys_write_fault_due() for a write that can be cut, before it goes to the
 * host. Failure, kill and cut share the counter, so setting one restarts the count for the others
 * too.
 */
#include "vurn/host/sys_io.h"

#include "vurn/host/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vurn {
namespace {

// Armed numbers are compared with this for equality, so an arming strikes once: after a failure at
// call 3, call 4 goes through.
long g_calls = 0;
long g_fail_at = 0;  // 0: no injection
int g_fail_errno = 0;
long g_kill_at = 0;  // 0: none
long g_cut_at = 0;   // 0: none
long g_cut_pieces = 0;
WriteObserver g_write_observer = nullptr;

// A positive decimal count at `text`; *end after it. 0 for anything else.
long parse_count(const char* text, const char** end) {
  char* stop = nullptr;
  errno = 0;
  const long value = std::strtol(text, &stop, 10);
  *end = stop;
  // errno catches a number too large for long, and stop == text catches text without digits; "0"
  // and "-3" are refused by the sign test.
  return errno == 0 && stop != text && value > 0 ? value : 0;
}

// Reads and removes `name` of the environment: its count when it is
// exactly a positive count, or, with `second`, "count:value" with both
// positive and the value at most `second_max`. 0 for anything else.
long take_arming(const char* name, long* second = nullptr, long second_max = 0) {
  // text and end point into the environment itself, so parsing has to be finished before the
  // variable is removed.
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  const char* end = nullptr;
  long nth = parse_count(text, &end);
  if (second == nullptr) {
    if (*end != '\0') nth = 0;
  } else if (nth > 0 && *end == ':') {
    *second = parse_count(end + 1, &end);
    // With a second_max of 4095, "3:28" returns 3 and stores 28, while "3:5000" and "3:28x" return
    // 0. *second may have been written even then, so callers use it only when the result is
    // positive.
    if (*second <= 0 || *second > second_max || *end != '\0') nth = 0;
  } else {
    nth = 0;
  }
  ::unsetenv(name);
  return nth;
}

constexpr long kMaxErrno = 4095;

// The child armings (sys_arm_forked_child); 0: none.
long g_child_kill_at = 0;
long g_child_fail_at = 0;
int g_child_fail_errno = 0;

// The arming a test's environment asks for (see sys_io.h). Runs while the
// program loads, before any wrapped call and before it starts anything.
bool arm_from_environment() {
  // parse_count clears errno, so the value from before is put back at the end.
  const int saved_errno = errno;
  g_kill_at = take_arming(kKillAtVariable);
  long error = 0;
  // Both numbers must be positive, so kSysKill cannot be asked for in this way; a kill has its own
  // variable.
  if (const long nth = take_arming(kFailAtVariable, &error, kMaxErrno); nth > 0) {
    g_fail_at = nth;
    g_fail_errno = static_cast<int>(error);
  }
  long pieces = 0;
  if (const long nth = take_arming(kCutAtVariable, &pieces, LONG_MAX); nth > 0) {
    g_cut_at = nth;
    g_cut_pieces = pieces;
  }
  g_child_kill_at = take_arming(kChildKillAtVariable);
  if (const long nth = take_arming(kChildFailAtVariable, &error, kMaxErrno); nth > 0) {
    g_child_fail_at = nth;
    g_child_fail_errno = static_cast<int>(error);
  }
  errno = saved_errno;
  return true;
}

// Exists for its initializer, which runs the arming at load time. The counters above have constant
// initial values, set before any code runs, so they cannot overwrite what it stores.
[[maybe_unused]] const bool g_armed_from_environment = arm_from_environment();

}  // namespace

// An armed failure or cut stays in force, but is now counted from here as well.
void sys_kill_nth(long nth) {
  g_calls = 0;
  g_kill_at = nth;
}

void sys_fail_nth(long nth, int error) {
  g_calls = 0;
  g_fail_at = nth;
  g_fail_errno = error;
}

void sys_cut_nth(long nth, long pieces) {
  g_calls = 0;
  g_cut_at = nth;
  g_cut_pieces = pieces;
}

// The child armings are used up here, so a process forked later from this one and calling this
// again starts with none. There is no child form of a cut, so that one is simply switched off.
void sys_arm_forked_child() {
  g_calls = 0;
  g_kill_at = g_child_kill_at;
  g_fail_at = g_child_fail_at;
  g_fail_errno = g_child_fail_errno;
  g_cut_at = 0;
  g_child_kill_at = g_child_fail_at = 0;
}

void sys_observe_writes(WriteObserver observer) { g_write_observer = observer; }

long sys_call_count() { return g_calls; }

// SIGKILL cannot be caught: no destructor runs and no stdio buffer is flushed, just as in a real
// crash.
void sys_cut_done() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

// The number is worked out ahead so that the observer sees it before the call is counted. Each
// path then counts once: the two cut branches do it themselves, the last return leaves it to
// sys_fault_due(). A cut thus goes before a kill or failure armed for the same call.
bool sys_write_fault_due(std::int64_t offset, std::size_t& size, bool& cut) {
  cut = false;
  const long call = g_calls + 1;
  const long pieces = write_pieces(offset, static_cast<std::int64_t>(size));
  if (g_write_observer != nullptr) g_write_observer(call, pieces);
  if (g_cut_at != 0 && call == g_cut_at && g_cut_pieces < pieces) {
    ++g_calls;
    // The end of the last piece written: a page boundary inside the write.
    const std::int64_t end = (offset / kHostPageSize + g_cut_pieces) * kHostPageSize;
    // For 5000 bytes at offset 4000 there are 3 pieces. Cut after 2, end is 8192 and size becomes
    // 4192, so the write stops exactly on a page boundary.
    size = static_cast<std::size_t>(end - offset);
    cut = true;
    return false;
  }
  if (g_cut_at != 0 && call == g_cut_at) {
    ++g_calls;
    sys_cut_done();
  }
  return sys_fault_due();
}

// A cut armed for a call that is not a cuttable write ends the process here, before the host is
// reached. Otherwise the kill is tested before the failure, and errno is changed only when a
// failure is due.
bool sys_fault_due() {
  ++g_calls;
  if (g_cut_at != 0 && g_calls == g_cut_at) sys_cut_done();
  if (g_kill_at != 0 && g_calls == g_kill_at) ::kill(::getpid(), SIGKILL);
  if (g_fail_at == 0 || g_calls != g_fail_at) return false;
  if (g_fail_errno == kSysKill) ::raise(SIGKILL);
  errno = g_fail_errno;
  return true;
}

int sys_open(const char* path, int flags, mode_t mode) {
  if (sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::open(path, flags, mode); });
}

int sys_open_at(int dir_fd, const char* name, int flags, mode_t mode) {
  if (sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::openat(dir_fd, name, flags, mode); });
}

int sys_open_once(const char* path, int flags, mode_t mode) {
  if (sys_fault_due()) return -1;
  return ::open(path, flags, mode);
}

std::int64_t sys_read_some(int fd, void* data, std::size_t size) {
  if (sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::read(fd, data, size); });
}

bool sys_write_all(int fd, const void* data, std::size_t size) {
  bool cut = false;
  // A pipe or terminal has no offset and lseek fails; the pieces are then counted as if from 0.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);  // where the pieces begin; not a counted call
  if (sys_write_fault_due(at < 0 ? 0 : static_cast<std::int64_t>(at), size, cut)) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = restart_on_eintr([&] { return ::write(fd, bytes, size); });
    if (put < 0) return false;
    // Without this a host that accepts nothing would keep the loop going for ever, as size would
    // not shrink.
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  // Reached only after the shortened size is written in full; a write error on the way returns
  // false instead.
  if (cut) sys_cut_done();
  return true;
}

std::int64_t sys_write_stream(int fd, const void* data, std::size_t size) {
  if (sys_fault_due()) return -1;
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = restart_on_eintr([&] { return ::write(fd, bytes + done, size - done); });
    if (put < 0) return -1;
    if (put == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<std::int64_t>(done);
}

int sys_close(int fd) {
  (void)sys_fault_due();  // counted; a close cannot be made to fail usefully
  return ::close(fd);
}

int sys_close_checked(int fd) {
  if (sys_fault_due()) {
    // The close below may change errno, so the injected error is kept and put back.
    const int error = errno;
    ::close(fd);  // the descriptor goes either way
    errno = error;
    return -1;
  }
  return ::close(fd);
}

bool sys_pipe(int (&ends)[2]) {
  if (sys_fault_due()) return false;
  return ::pipe2(ends, O_CLOEXEC) == 0;
}

bool sys_dup2(int from, int to) {
  if (sys_fault_due()) return false;
  return restart_on_eintr([&] { return ::dup2(from, to); }) >= 0;
}

bool sys_wait_readable(int fd, int timeout_ms) {
  (void)sys_fault_due();  // counted; a wait that fails ends as one that timed out
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, timeout_ms) > 0;
}

// The result can hold POLLERR, POLLHUP or POLLNVAL, which poll reports unasked, so callers should
// test bits rather than compare with events.
int sys_poll_one(int fd, short events, int timeout_ms) {
  pollfd watched{fd, events, 0};
  const int ready = ::poll(&watched, 1, timeout_ms);
  if (ready < 0) return -1;
  return ready == 0 ? 0 : watched.revents;
}

std::int64_t sys_pread_full(int fd, void* data, std::size_t size, std::int64_t offset) {
  if (sys_fault_due()) return -1;
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = restart_on_eintr([&] {
      return ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
    if (got < 0) return -1;
    // End of file: the short count tells the caller, and is no error.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

// Works like sys_write_all, but the caller's offset places the page boundaries and the file offset
// stays put. After a failure, part of the data may already be in the file.
bool sys_pwrite_all(int fd, const void* data, std::size_t size, std::int64_t offset) {
  bool cut = false;
  if (sys_write_fault_due(offset, size, cut)) return false;
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = restart_on_eintr([&] {
      return ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
    if (put < 0) return false;
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  if (cut) sys_cut_done();
  return true;
}

bool sys_ftruncate(int fd, std::int64_t size) {
  if (sys_fault_due()) return false;
  return restart_on_eintr([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

bool sys_fstat(int fd, struct stat& out) {
  if (sys_fault_due()) return false;
  return ::fstat(fd, &out) == 0;
}

bool sys_stat(const char* path, struct stat& out) {
  if (sys_fault_due()) return false;
  return ::stat(path, &out) == 0;
}

bool sys_chmod(const char* path, mode_t mode) {
  if (sys_fault_due()) return false;
  return restart_on_eintr([&] { return ::chmod(path, mode); }) == 0;
}

DIR* sys_opendir(const char* path) {
  if (sys_fault_due()) return nullptr;
  return restart_on_eintr([&] { return ::opendir(path); });
}

void sys_closedir(DIR* dir) {
  (void)sys_fault_due();
  ::closedir(dir);
}

const dirent* sys_readdir(DIR* dir) {
  if (sys_fault_due()) return nullptr;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return nullptr;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return entry;
  }
}

namespace {

// Calls `each` for every entry of the directory open as `dir_fd`, from its
// start, "." and ".." left out, reading the descriptor itself. False with
// errno when reading failed.
template <typename Each>
bool scan_dir(int dir_fd, Each each) {
  // The whole scan is one counted call, however many blocks it reads.
  if (sys_fault_due()) return false;
  // The descriptor keeps its position between scans, so a second scan would find nothing without
  // going back to the start.
  if (::lseek(dir_fd, 0, SEEK_SET) != 0) return false;
  alignas(dirent64) char block[8192];
  for (;;) {
    const ssize_t got = restart_on_eintr([&] { return ::getdents64(dir_fd, block, sizeof block); });
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block + at);
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) each(*entry);
      // Records differ in length, so d_reclen leads to the next one. The entry given to each lies
      // in block and is overwritten by the next read, so anything kept must be copied.
      at += entry->d_reclen;
    }
  }
}

}  // namespace

bool sys_dir_names(int dir_fd, std::vector<std::string>& names) {
  return scan_dir(dir_fd, [&](const dirent64& entry) { names.emplace_back(entry.d_name); });
}

long sys_dir_links(int dir_fd, ino_t ino) {
  long found = 0;
  // A count from a scan that broke off is dropped, so a partial number is never taken for the
  // whole.
  if (!scan_dir(dir_fd, [&](const dirent64& entry) { found += entry.d_ino == ino ? 1 : 0; })) return -1;
  return found;
}

bool sys_seek(int fd, std::int64_t offset) {
  if (sys_fault_due()) return false;
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

}  // namespace vurn
