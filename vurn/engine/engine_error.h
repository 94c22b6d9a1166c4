// Error helpers of the engine: every failure of a command is written into
// its packet through one of these, never reported any other way.
#pragma once

#include "vurn/l_vurnpkt.h"

namespace vurn {

// Status -2: a VURN error code, with the errno current at the call.
void err_internal(vurn_packet& pk, int code);
// Status -2: a VURN error code with no host failure behind it (bad
// arguments, a damaged file), so pk_code2 0; errno is left 0.
void err_vurn(vurn_packet& pk, int code);
// Status -1: the errno current at the call.
void err_errno(vurn_packet& pk);
// A failed host call reported as a condition: ENOENT/ENOTDIR 5,
// EACCES/EROFS 7, EEXIST 1, ENOSPC 3, anything else status -1 with errno.
void err_map_errno(vurn_packet& pk, int errno_value);
// Removes a half-made file and reports the errno that was current before
// the removal as status -1.
void err_unlink(vurn_packet& pk, const char* path);

}  // namespace vurn
