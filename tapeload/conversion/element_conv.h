// The conversion of one volume or element entry of the catalogue into the
// data tree, under the user's policies for duplicates, invalid names and
// corrupt files.
//
// Replacing never deletes before the new copy is whole:
//   1. An element of the same name and type is kept open and protected on
//      kOldChannel, so nobody else is using it while it is replaced.
//   2. The new copy is made under a temporary name of the same volume and
//      written; a failure (or a corrupt element) deletes only the copy.
//   3. The copy takes the element's name in one step (the two names are
//      exchanged), and the old element, now under the temporary name, is
//      deleted.
// A program library is replaced where it is instead, program by program
// through the library's store, so that it keeps its library number.
// A replaced volume keeps its directory; the caller deletes its elements
// that the tape does not carry once all others converted.
#pragma once

#include <string>

#include "tapeload/tape/catalogue.h"
#include "tapeload/conversion/conversion.h"

namespace tapeload {

enum class XferResult : int {
  kDone = 0,          // converted (or copied raw)
  kFailed = -1,       // a failure, reported
  kCorrupt = -4,      // reported as such
  kSkipped = 2,       // not converted by a policy, reported
  kInvalidName = 63,  // the name was refused and not replaced, reported
};

// Where an element goes: a volume open in this process.
struct ElementPlace {
  int device = 0;
  int vol = 0;             // its local volume number
  std::string volume;      // its name
  bool replacing = false;  // the volume is being replaced: duplicates are replaced
};

// Results of cnv_create_volume.
enum class VolumeResult : int { kReady = 1, kSkipped = 2, kInvalidName = 63 };

// Makes or reuses the volume `name` (the policy may change the name) on
// `device`: kReady with `place` filled (replacing when an existing volume is
// to be replaced), kSkipped (reported), kInvalidName (reported).
VolumeResult cnv_create_volume(Conversion& cv, int device, std::string& name, ElementPlace& place);

// Creates and fills the element of `entry` (whose tracks are in the spool)
// as `name` in `place`; the name may change under the invalid-name policy.
XferResult xfer_element(Conversion& cv, const ElementPlace& place, std::string& name, const cat_entry& entry);

// The index sectors of a new directory file of key length k (the index
// entry length) and data length d: those of the one geometry the library
// accepts.
int dir_layout_best(int k, int d);

// The size a data file or directory of `tracks` tracks is made with: one
// track more per 25 tracks begun.
int grown_size(int tracks);

// The report's line of an entry: "  %-5d %-8s %-8s  %-16d".
std::string entry_line(int device, const std::string& volume, const std::string& name, int type);

}  // namespace tapeload
