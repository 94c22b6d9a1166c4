// The name and utmp slot of the user's terminal. Where ttyname() gives no
// useful answer, device directories listed in /etc/ttysrch are searched for
// the device behind the descriptor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Terminal name of `fd`, or null. With KWE_UNIX "SVR4" or "SCO" a missing or
// "/dev/tty" answer of ttyname is replaced by a directory search. Without a
// name, $KWE_TTY when set and not empty. The result lives until the next call.
const char* v_ttyname(int fd);

// The utmp slot of the terminal of descriptor 0, 1 or 2 (the first that has
// a name); when it has none, $KWE_SLOT when set and not empty; else -1.
int v_ttyslot();

// Index of the first USER_PROCESS record of /var/run/utmp whose line equals
// `name` without a leading "/dev/"; -1 when none or unreadable.
int ttyslot_of(const char* name);

namespace interp::data {

// Match requirements of a searched directory.
enum TtyMatch : unsigned {
  kMatchRdev = 1,   // M: st_rdev (the device numbers) equal
  kMatchDev = 2,    // F: st_dev (the file system) equal
  kMatchInode = 4,  // I: inode number equal
  kMatchAll = kMatchRdev | kMatchDev | kMatchInode,
};

struct TtySearchDir {
  std::string path;  // begins with "/dev", no trailing '/'
  unsigned flags;    // TtyMatch bits
};

// The directory list from the text of a ttysrch file: a path and optional
// flag letters M, F, I per line ('#' lines are comments, leading white space
// is skipped; no letters means all three). Entries that do not begin with
// "/dev" are left out and appended to *rejected when given.
std::vector<TtySearchDir> ttysrch_parse(std::string_view text,
                                        std::vector<std::string>* rejected);

// The list of `path` (normally /etc/ttysrch); without a usable file,
// "/dev/pts" then "/dev", both requiring all three matches. Rejected entries
// are reported on /dev/console.
std::vector<TtySearchDir> ttysrch_load(const char* path);

// Searches the directories for the character device open on `fd`: the exact
// match, else the last partial match (file system and device numbers equal),
// else "".
std::string v_ttyname_search(int fd, const std::vector<TtySearchDir>& dirs);

// ttyslot_of over the utmp file at `utmp_path`.
int ttyslot_in(const char* utmp_path, const char* name);

}  // namespace interp::data
