// Host descriptors shared between channels: several FCB channels (and the
// open-library slots) on one element use one host descriptor, and a count
// per descriptor says how many. Only descriptors 0-99 can be counted.
#pragma once

#include <cstdint>

#include "vurn/engine/result.h"

namespace vurn {

inline constexpr int kMaxSharedFd = 99;

// A descriptor the counts can hold: below 0 fails with EBADF, above 99 with
// EMFILE (status -1 both; errno is set to it as well).
Result check_fd(int fd);

// The share count of `fd`; out-of-range descriptors count nothing and give 0.
void fd_ref_clear(int fd);
std::uint16_t fd_ref_inc(int fd);
std::uint16_t fd_ref_dec(int fd);  // never below 0
std::uint16_t fd_ref_count(int fd);

}  // namespace vurn
