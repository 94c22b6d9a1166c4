// The control-area check of data files and directories: an area whose bytes
// 5-6 are not the complement of bytes 3-4 is of the old format. In fix mode
// it gets the file's whole-track count, its complement and zeros in bytes
// 7-19, written back in one write (a kill leaves the old area or the new).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tools/mokalpath/report.h"
#include "vurn/format/element_codec.h"

namespace mokalpath {

// The area a file of `file_size` bytes must get when `stored` (its 20 bytes)
// is of the old format; nothing when it is current or too short to be an
// area. Pure.
std::optional<vurn::file_control_area> control_area_repair(std::span<const std::byte> stored,
                                                           std::uint64_t file_size);

// Checks the control area of the data or directory file `path` (element
// type 2 or 5) that lstat gave as `seen`: reports an old one (report bit
// 0x20) or, in fix mode, rewrites it. A file that cannot be opened is
// reported and skipped; one whose area cannot be read or written is
// reported, skipped, and makes the run end with status 1.
void check_control_area(Report& report, const std::string& path, const struct stat& seen, int type);

}  // namespace mokalpath
