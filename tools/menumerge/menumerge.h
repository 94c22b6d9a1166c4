// menumerge: installs a product update's system control file into the
// installation's. The update's "/SCF" on the volume "/UPDATE" is merged
// record by record into "/SCF" of "/SYSVOL" (scf_record.h gives the
// records), keeping the installation's security names, security functions
// and descriptions of programs and menus, rebuilding the menus'
// description lists, and setting a new description on the top menu
// "/SYSMENU".
//
// CRASH ORDER. For each key the new records are written first and the old
// ones (noted by record number) deleted after, every old record of that
// key and type: a kill at any point leaves each key of the installation
// with its old records, or its old and new ones, never none, and a second
// run completes the merge. Sizes are checked before anything of a key is
// written. No shell is run: the update's file is copied in the program,
// on paths under the volume directory the library resolves.
#pragma once

#include <regex.h>

#include <string>

namespace menumerge {

struct Options {
  std::string program;      // the last part of argv[0]
  std::string description;  // -d: the new description of "/SYSMENU"
  bool match_given = false;
  regex_t match{};         // -m: compiled POSIX basic regular expression
  bool keep_copy = false;  // -r
  bool verbose = false;    // -v
};

// The run after the options: logon, opens, the "/SYSMENU" copy and
// description, the copy of the update, the merge, the clean-up. Its exit
// status: 0 merged, 1 not.
int run(const Options& options);

}  // namespace menumerge
