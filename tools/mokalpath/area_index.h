// The index of a text file area read through the file access library: the
// area is opened (device, volume, area, its index on channel 10), every
// entry is read with rdkeytfadir and its host file looked up with
// findtfile, and the area is closed again. Needs a logon.
#pragma once

#include <string>
#include <vector>

#include "tools/mokalpath/report.h"

namespace mokalpath {

// One entry of an area's ".tfa.dir".
struct IndexedDocument {
  std::string name;    // the MOKAL text file name
  std::string host;    // its host file's name, or "--NOT FOUND--" when the look-up failed
  bool found = false;  // the walk met the host file
};

// Where the area is: the device number, the host names of volume and area
// directory, and the area directory's path.
struct AreaPlace {
  int device = 0;
  std::string volume_host;
  std::string area_host;  // with its ".tfa"
  std::string dir;
};

// The entries of the area's index; false when the area could not be opened
// (the reasons are printed: the area is then not walked).
bool read_area_index(Report& report, const AreaPlace& area, std::vector<IndexedDocument>& out);

}  // namespace mokalpath
