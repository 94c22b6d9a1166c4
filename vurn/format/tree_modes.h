// Host modes of what the library makes in the data tree, and so of what the
// data-tree checker (mokalpath) expects and sets there. One installation is
// shared by the users of one group: programs run with umask 007, directories
// are 0770 and files 0660, and element files carry the mandatory-locking
// mode (set-group-ID on, group execute off). Every creator and the checker
// take their modes from here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace vurn {

// The umask the installation's programs set at their start.
inline constexpr mode_t kInstallationUmask = 007;

// Device, volume and text file area directories (no set-group-ID bit: the
// library sets it on no directory).
inline constexpr mode_t kTreeDirMode = 0770;

// Files as they are made, before any locking bit: element files until their
// size is set, the mount-point marker, a text file area's index until it
// holds its header.
inline constexpr mode_t kTreeFileMode = 0660;

// The mandatory-locking mode of `mode`: set-group-ID on, group execute off.
constexpr mode_t mandatory_mode(mode_t mode) {
  return static_cast<mode_t>((mode | S_ISGID) & ~static_cast<mode_t>(S_IXGRP));
}

// Element files (data files, directories, libraries, resident areas, work
// files) and text file area indexes as they are kept.
inline constexpr mode_t kElementFileMode = mandatory_mode(kTreeFileMode);

// Text documents are opened with this mode (the process umask applies) and
// then given the mandatory-locking mode; kDocumentMode is what that leaves
// under the installation's umask.
inline constexpr mode_t kDocumentCreateMode = 0666;
inline constexpr mode_t kDocumentMode =
    mandatory_mode(kDocumentCreateMode & static_cast<mode_t>(~kInstallationUmask));

static_assert(kElementFileMode == 02660 && kDocumentMode == 02660);

}  // namespace vurn
