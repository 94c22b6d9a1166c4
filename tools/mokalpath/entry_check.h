// The owner and mode checks every walker makes on the entries it examines,
// and their repair in fix mode: the owner and group of the installation's
// account, directories and files with the modes the library gives them
// (vurn/format/tree_modes.h). Repairs go through a descriptor that was
// checked to be the entry examined.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "tools/mokalpath/report.h"

namespace mokalpath {

// The owner every entry of the tree must have.
struct TreeOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

class EntryChecker {
 public:
  // `report` must outlive the checker.
  EntryChecker(Report& report, TreeOwner owner) : report_(report), owner_(owner) {}

  // Checks (and in fix mode repairs) owner and mode of `path`, a directory
  // or regular file that lstat gave as `seen`, against `expected` (mode
  // bits 07777).
  void check(const std::string& path, const struct stat& seen, mode_t expected);

 private:
  void report_mode(const std::string& path, const struct stat& seen, mode_t expected);
  void repair(const std::string& path, const struct stat& seen, mode_t expected);

  Report& report_;
  TreeOwner owner_;
};

}  // namespace mokalpath
