// System call wrappers: the one place where host file calls are made, for
// the library and for every program built on it (the interpreter, the
// server and the tools add their wrappers here, beside these, in the sys_*
// headers of this folder). Calls interrupted by a signal are repeated
// through the one loop of restart.h (never close), reads and writes are
// finished in pieces, and a write that makes no progress fails as ENOSPC.
//
// Every wrapper here and in the other sys_* headers first passes the fault
// seam below, unless its comment says otherwise, so tests can count the host
// calls an operation makes and make the Nth of them fail with a chosen
// errno.
#pragma once

#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vurn {

// ---- Fault seam (tests) -----------------------------------------------------

// From now on, the `nth` wrapped call (1 = the next one) fails with `error`
// without reaching the host; 0 switches the injection off. Counting starts
// afresh with every call of this function. With kSysKill as the error the
// process ends there by SIGKILL instead, as a crash at that point would.
inline constexpr int kSysKill = -1;
void sys_fail_nth(long nth, int error);
// Wrapped calls made since the last sys_fail_nth (or the start).
long sys_call_count();
// From now on the process kills itself (SIGKILL) just before the `nth`
// wrapped call would reach the host: crash tests stop a command between any
// two of its host calls. 0 switches it off; counting starts afresh.
void sys_kill_nth(long nth);
// Counts one call; true (errno set) when this is the call that must fail.
// Called by every wrapper before the host call (a wrapper that a program
// keeps for itself too), so one count covers a program.
bool sys_fault_due();

// The host copies a long write into the file page by page and may stop
// between two pages for a fatal signal, leaving a short write: a SIGKILL
// can cut a write at any multiple of kHostPageSize of the file that lies
// inside it. One page, or a piece of one, is written whole or not at all.
inline constexpr std::int64_t kHostPageSize = 4096;
// The pieces into which those boundaries divide `size` bytes at `offset`.
constexpr long write_pieces(std::int64_t offset, std::int64_t size) {
  if (size <= 0) return 1;
  return static_cast<long>((offset + size - 1) / kHostPageSize - offset / kHostPageSize + 1);
}
static_assert(write_pieces(0, 4096) == 1 && write_pieces(4095, 2) == 2 && write_pieces(4096, 8212) == 3);
// From now on the `nth` wrapped call, when it writes, writes its first
// `pieces` pieces only and the process then dies by SIGKILL, as a kill
// during that write can leave it; any other call, or a write of no more
// pieces, dies before it reaches the host. 0 switches it off; counting
// starts afresh.
void sys_cut_nth(long nth, long pieces);
// Tests: called for every wrapped write (counted call `call`, `pieces` as
// above) before it reaches the host; null for none.
using WriteObserver = void (*)(long call, long pieces);
void sys_observe_writes(WriteObserver observer);
// Called by the write wrappers in place of sys_fault_due, with the write's
// file offset and size: true (errno set) when it must fail. When the call
// is armed to be cut, `size` comes back as the bytes of its first pieces
// and `cut` true: the wrapper writes them, then calls sys_cut_done().
bool sys_write_fault_due(std::int64_t offset, std::size_t& size, bool& cut);
[[noreturn]] void sys_cut_done();

// A test arms the seam of a program it starts through the environment; the
// program reads these when it loads and removes them from its environment,
// so the programs it starts in turn are not armed too:
//   MOKAL_KILL_AT=n      SIGKILL just before the n-th wrapped call
//   MOKAL_FAIL_AT=n:err  the n-th wrapped call fails with errno err
//   MOKAL_CUT_AT=n:k     the n-th wrapped call, a write, is cut after its
//                        k-th piece (sys_cut_nth)
//   MOKAL_CHILD_KILL_AT=n, MOKAL_CHILD_FAIL_AT=n:err
//                        the same for a process the program forks to go
//                        on with it without a new program (RELEASE
//                        TERMINAL's detached child), counted from its
//                        sys_arm_forked_child(); they arm nothing else
// A value that is not a positive count (and an errno above 0) arms nothing.
// An arming by sys_fail_nth, sys_kill_nth or sys_cut_nth replaces one read
// here.
inline constexpr const char* kKillAtVariable = "MOKAL_KILL_AT";
inline constexpr const char* kFailAtVariable = "MOKAL_FAIL_AT";
inline constexpr const char* kCutAtVariable = "MOKAL_CUT_AT";
inline constexpr const char* kChildKillAtVariable = "MOKAL_CHILD_KILL_AT";
inline constexpr const char* kChildFailAtVariable = "MOKAL_CHILD_FAIL_AT";
// Called first in a forked process that goes on with the program: the
// arming copied from the process it was forked from is that process's and
// goes; the child armings above take its place, counting from here. So a
// crash test stops the one process or the other, never both at once.
void sys_arm_forked_child();

// ---- Files ------------------------------------------------------------------

// open(2), repeated while interrupted. -1 with errno on failure.
[[nodiscard]] int sys_open(const char* path, int flags, mode_t mode = 0);
// openat(2) of `name` in the directory open on `dir_fd`, repeated while
// interrupted.
[[nodiscard]] int sys_open_at(int dir_fd, const char* name, int flags, mode_t mode = 0);
// open(2) once: an interruption by a signal fails with EINTR (time-outs
// interrupt opens of pipes this way).
[[nodiscard]] int sys_open_once(const char* path, int flags, mode_t mode = 0);
// read(2) once, repeated while interrupted: the bytes read, 0 at the end,
// or -1 with errno.
[[nodiscard]] std::int64_t sys_read_some(int fd, void* data, std::size_t size);
// Writes all `size` bytes; false with errno on failure (ENOSPC when the
// host accepts no more bytes). A write of a file that a crash test may cut
// between its pages (sys_cut_nth).
[[nodiscard]] bool sys_write_all(int fd, const void* data, std::size_t size);
// Writes all `size` bytes as sys_write_all does, to a terminal, a pipe, a
// log or a copy that no crash test cuts between pages: one counted call,
// which a cut arming ends before it. `size`, or -1 with errno.
[[nodiscard]] std::int64_t sys_write_stream(int fd, const void* data, std::size_t size);
// close(2), not repeated after EINTR: the descriptor is gone either way. A
// counted call that cannot be made to fail: its result (0, or -1 with errno)
// is for callers that report it.
int sys_close(int fd);
// close(2) once, where its result matters (a tape's close writes its end):
// an injected failure fails it, and the descriptor is closed all the same.
// 0, or -1 with errno.
int sys_close_checked(int fd);
// pipe2(2) with O_CLOEXEC on both ends: ends[0] reads, ends[1] writes.
[[nodiscard]] bool sys_pipe(int (&ends)[2]);
// dup2(2), repeated while interrupted; false with errno.
[[nodiscard]] bool sys_dup2(int from, int to);
// Waits at most `timeout_ms` until `fd` can be read or has reached its end
// (poll(2)); a signal ends the wait early. True when it can.
bool sys_wait_readable(int fd, int timeout_ms);
// poll(2) of one descriptor for `events` up to `timeout_ms`: the revents, 0
// when the time passed, -1 with errno (EINTR when a signal came: not
// repeated, so that the caller's time-out can end early). Not a fault point:
// the waits built on it pass the seam once, not once per round.
[[nodiscard]] int sys_poll_one(int fd, short events, int timeout_ms);

// Reads up to `size` bytes at file byte `offset` without moving the file
// offset, until all are read or the file ends: the bytes read (fewer than
// `size` only at the end of the file), or -1 with errno.
[[nodiscard]] std::int64_t sys_pread_full(int fd, void* data, std::size_t size,
                                          std::int64_t offset);
// Writes all `size` bytes at file byte `offset`; false with errno on failure
// (ENOSPC when the host accepts no more bytes).
[[nodiscard]] bool sys_pwrite_all(int fd, const void* data, std::size_t size,
                                  std::int64_t offset);

// ftruncate(2), repeated while interrupted.
[[nodiscard]] bool sys_ftruncate(int fd, std::int64_t size);

[[nodiscard]] bool sys_fstat(int fd, struct stat& out);
[[nodiscard]] bool sys_stat(const char* path, struct stat& out);
[[nodiscard]] bool sys_chmod(const char* path, mode_t mode);
// Sets the file offset of `fd` to `offset` from the start.
[[nodiscard]] bool sys_seek(int fd, std::int64_t offset);

// ---- Directories ------------------------------------------------------------

// opendir(3); null with errno on failure.
[[nodiscard]] DIR* sys_opendir(const char* path);
void sys_closedir(DIR* dir);
// The next entry of `dir` other than "." and ".."; null at the end (errno 0)
// or when reading failed (errno set).
[[nodiscard]] const dirent* sys_readdir(DIR* dir);
// Appends the names in the directory open as `dir_fd` (from its start;
// "." and ".." left out) to `names`, reading the descriptor itself: no
// stream and no second descriptor. False with errno when reading failed
// (the names read until then stay).
[[nodiscard]] bool sys_dir_names(int dir_fd, std::vector<std::string>& names);
// How many names in the directory open as `dir_fd` name the inode `ino`
// (read as sys_dir_names reads); -1 with errno when reading failed.
[[nodiscard]] long sys_dir_links(int dir_fd, ino_t ino);

// Owns one host descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) sys_close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Owns one directory stream and closes it when it goes.
class UniqueDir {
 public:
  UniqueDir() = default;
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  ~UniqueDir() { reset(); }
  UniqueDir(UniqueDir&& other) noexcept : dir_(other.release()) {}
  UniqueDir& operator=(UniqueDir&& other) noexcept {
    if (this != &other) {
      reset();
      dir_ = other.release();
    }
    return *this;
  }
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;

  DIR* get() const { return dir_; }
  DIR* release() {
    DIR* dir = dir_;
    dir_ = nullptr;
    return dir;
  }
  void reset() {
    if (dir_ != nullptr) sys_closedir(dir_);
    dir_ = nullptr;
  }

 private:
  DIR* dir_ = nullptr;
};

}  // namespace vurn
