// Runs the outside data-file verifier `keyaudit` on data and directory
// files: started by argument vector ("keyaudit", "-i", path), never through
// a shell, so a file name reaches it as one argument whatever it holds.
// After its first failure no further file is given to it. A verifier that
// cannot be run at all (none on PATH) is a warning on standard error, not a
// fault of the tree.
#pragma once

#include <string>

#include "tools/mokalpath/report.h"

namespace mokalpath {

class Verifier {
 public:
  // `report` must outlive the verifier.
  explicit Verifier(Report& report) : report_(report) {}

  // Gives `path` to keyaudit when report bit 8 is set, not in fix mode, and
  // while it has not failed. A process that cannot be made ends the run.
  void verify(const std::string& path);

 private:
  Report& report_;
  bool disabled_ = false;
};

}  // namespace mokalpath
