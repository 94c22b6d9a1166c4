// The walk of the data tree: the root's device directories, each device's
// volumes, each volume's elements, libraries and text file areas, each
// area's documents. Every entry is examined with lstat (no link is
// followed); owners and modes go to the entry checker, data and directory
// files to the verifier and the control-area check, libraries to the
// library pass, areas to their index.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tools/mokalpath/entry_check.h"
#include "tools/mokalpath/report.h"
#include "tools/mokalpath/verifier.h"

namespace mokalpath {

class TreeWalk {
 public:
  // `report` must outlive the walk.
  TreeWalk(Report& report, TreeOwner owner, bool debug);

  // Walks the root `root` and keeps its device directories; false (reported)
  // when the root cannot be opened.
  bool walk_root(const std::string& root);
  // Walks every device kept, its volumes and their areas. Needs a logon
  // (the areas are opened through the file access library).
  void walk_devices();

 private:
  struct Seen {
    std::string name;
    std::string path;
    struct stat st {};
  };

  // The entries of `dir` (sorted by name; "." and ".." first when asked),
  // each examined with lstat; one that cannot be is reported and left out.
  // False when the directory cannot be opened.
  bool read_dir(const std::string& dir, bool with_dots, std::vector<Seen>& out);
  void heading(const char* title, const std::string& dir);
  void foreign(const Seen& entry);

  void walk_device(const std::string& dir, int device);
  void walk_volume(const std::string& dir, int device, const std::string& volume_host);
  void walk_area(const std::string& dir, int device, const std::string& volume_host,
                 const std::string& area_host);

  Report& report_;
  EntryChecker checker_;
  Verifier verifier_;
  bool debug_;
  std::vector<std::pair<std::string, int>> devices_;  // path, device number
};

}  // namespace mokalpath
