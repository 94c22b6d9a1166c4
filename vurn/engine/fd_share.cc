/*
 * Keeps one process-wide table of user counts, indexed by descriptor number; check_fd reports a
 * number outside the table as an error, while the count functions ignore it.
 */
#include "vurn/engine/fd_share.h"

#include <array>
#include <cerrno>


namespace vurn {
namespace {

std::array<std::uint16_t, kMaxSharedFd + 1> g_share_count{};

bool in_range(int fd) { return fd >= 0 && fd <= kMaxSharedFd; }

}  // namespace

Result check_fd(int fd) {
  if (in_range(fd)) return Result::ok();
  // Set before host_now, which reads errno: -1 gives EBADF, 100 gives EMFILE.
  errno = fd < 0 ? EBADF : EMFILE;
  return Result::host_now();
}

void fd_ref_clear(int fd) {
  if (in_range(fd)) g_share_count[static_cast<std::size_t>(fd)] = 0;
}

std::uint16_t fd_ref_inc(int fd) {
  if (!in_range(fd)) return 0;
  return ++g_share_count[static_cast<std::size_t>(fd)];
}

std::uint16_t fd_ref_dec(int fd) {
  if (!in_range(fd)) return 0;
  std::uint16_t& count = g_share_count[static_cast<std::size_t>(fd)];
  // An extra release stays at 0 instead of wrapping to 65535.
  if (count > 0) --count;
  return count;
}

std::uint16_t fd_ref_count(int fd) { return in_range(fd) ? g_share_count[static_cast<std::size_t>(fd)] : 0; }

}  // namespace vurn
