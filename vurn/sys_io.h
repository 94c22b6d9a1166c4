// System call wrappers of the library: the one place where host file calls
// are made. Calls interrupted by a signal are repeated (never close), a write
// is finished in pieces, and a write that makes no progress fails as ENOSPC.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vurn {

// open(2), repeated while interrupted. -1 with errno on failure.
[[nodiscard]] int sys_open(const char* path, int flags, mode_t mode = 0);
// Writes all `size` bytes; false with errno on failure (ENOSPC when the
// host accepts no more bytes).
[[nodiscard]] bool sys_write_all(int fd, const void* data, std::size_t size);
// close(2), not repeated after EINTR: the descriptor is gone either way.
void sys_close(int fd);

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

}  // namespace vurn
