/*
 * Transfers a fixed number of bytes at an absolute file offset and turns the outcome into a
 * Result.
 */
#include "vurn/element/packet_io.h"

#include <cerrno>

#include "vurn/element/held_file.h"
#include "vurn/l_vurnif.h"

namespace vurn {

Result read_exact(int fd, void* out, std::size_t size, std::uint64_t offset) {
  const std::int64_t got = element_pread(fd, out, size, static_cast<std::int64_t>(offset));
  // The sign is tested before the cast below: as a size_t, -1 would be huge and pass for a full
  // read.
  if (got < 0) return Result::host_now();
  if (static_cast<std::size_t>(got) < size) return Result::vurn(VE_FCA_CORRUPT);
  return Result::ok();
}

Result write_exact(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  if (element_pwrite(fd, data, size, static_cast<std::int64_t>(offset))) return Result::ok();
  if (errno == ENOSPC) return Result::status(HostStatus::kNoRoom);
  return Result::host_now();
}

}  // namespace vurn
