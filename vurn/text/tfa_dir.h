// A fresh header for the index ".tfa.dir" of a text file area, written into
// an index file that is new or too short (its layout:
// vurn/format/tfadir_format.h).
#pragma once

#include "vurn/format/tfadir_codec.h"

namespace vurn {

// Writes a fresh header at byte 0 of the open index file. 0, or the errno of
// the failed write (a short write is ENOSPC).
[[nodiscard]] int tfadir_write_fresh_header(int fd);

}  // namespace vurn
