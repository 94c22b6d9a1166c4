// One program library file of a volume directory as the library pass sees
// it: its name in the directory (the named file "{host name}.lib" or the
// number link ".{n}.lib"), the name and number its control areas hold, and
// the file behind it. Reading it checks that the two control areas (the
// information sector at byte 768 and the control area behind the last
// track) agree and make sense.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tools/mokalpath/report.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/library_codec.h"

namespace mokalpath {

// A ".lib" name of a volume directory as the walk hands it over.
struct LibraryName {
  std::string host;      // the name in the volume directory
  bool symlink = false;  // a number link that is a symbolic link ...
  std::string target;    // ... to this named library file of the same directory
};

struct LibEntry {
  // Names. `real` is the name of the file itself: `host`, or the named file
  // a symbolic number link resolves to.
  std::string host;
  std::string real;
  bool symlink = false;
  std::string ext_name;   // named file: the MOKAL name its host name gives; "" for a number link
  int ext_number = -1;    // number link: the number in its name; -1 for a named file
  // From the control areas.
  std::string int_name;
  int int_number = 0;
  // The file (of `real`), as stat gave it.
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t nlink = 0;
  std::uint64_t size = 0;
  // State of the pass.
  int partner = -1;   // the other name of the same library (entry index), -1 none
  bool gone = false;  // removed by a repair

  bool named() const { return ext_number < 0; }
  // Its name agrees with its control areas.
  bool consistent() const;
  bool same_file(const LibEntry& other) const { return dev == other.dev && ino == other.ino; }
  // Sets host and the external name and number from a name in the directory.
  void set_host(const std::string& name);
};

// The number link of library `number`: ".{number}.lib".
std::string number_link_name(int number);
// The named file of the MOKAL library name `name` ("{host name}.lib"); ""
// when the name is no valid element name.
std::string named_file_name(const std::string& name);

// Why a library whose information sector is `info`, whose end control area
// is `area` and whose file is `file_size` bytes long is refused, as the
// pass reports it; null when it is sound. Pure.
const char* library_area_fault(const vurn::library_info& info, const vurn::lib_control_area& area,
                               std::uint64_t file_size);

enum class LibRead {
  kOk,
  kHostError,  // reported (the host's text); the file is left out
  kCorrupt,    // `fault` says why; the file is left out
};

// Reads the library `name` of the volume directory `dir` into `out`.
LibRead read_library(Report& report, const std::string& dir, const LibraryName& name, LibEntry& out,
                     const char*& fault);

}  // namespace mokalpath
