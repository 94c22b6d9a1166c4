// System routine -246: the machine utilities of IL system programs (byte
// moves, dumps, raw key reads, checksums, the two transforms of a block
// line transfer, a few process settings, removing a host file).
#pragma once

#include <cstdint>

namespace interp::statements {

// GOSUB -246: sub-function in STATUS.
void sys_mach();

// The work string as a program sees it (sub-function 2): its offset inside
// the interpreter's register block, never a host address.
inline constexpr std::uint32_t kWorkStringToken = 320;

// 0 removed, 1 not a regular file (left alone), -1 with errno on failure.
// Symbolic links are never followed; acts with the real user's rights.
int unlink_regular_file(const char* name);

}  // namespace interp::statements
