// Reads and writes at an offset of an open element file, with their
// failures as most commands report them. The few commands with statuses of
// their own for these failures do not use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vurn/engine/result.h"

namespace vurn {

// Reads exactly `size` bytes: a host error is status -1 with errno, a file
// that ends before them VURN error 3.
Result read_exact(int fd, void* out, std::size_t size, std::uint64_t offset);
// Writes all `size` bytes: no room (ENOSPC) is status 3, any other failure
// status -1 with errno.
Result write_exact(int fd, const void* data, std::size_t size, std::uint64_t offset);

}  // namespace vurn
