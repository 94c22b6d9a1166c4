// Program libraries from the tape into the data tree. The programs of the
// old library go in one by one through the library's store (keepobj), in
// program-number order, each with its name in the name index (named
// libraries), its size and its state bits: into a new library they are
// packed one behind the other; into an existing library (a replacement)
// each replaces the program of its number, the library keeping its number,
// and the programs the tape does not carry go afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "tapeload/conversion/conversion.h"
#include "tapeload/legacy/legacy_codec.h"

namespace tapeload {

struct LibraryPlan {
  OldLibrary old;
  int key_length = 0;        // of a new library's name index; 0: none
  std::uint8_t control1 = 0; // control byte 1 of a new library (the old a1)
  int number = 0;            // a new library's number to try first
  int tracks = 0;            // a new library's size
};

// The plan for the library `name` of `tracks` tracks in the spool; false
// when the old library is corrupt.
bool plan_library(Conversion& cv, const std::string& name, const Attributes& attrs, int tracks, LibraryPlan& out);

// Stores the plan's programs into the library `name` of local volume `vol`
// (created already, or one that is being replaced), open and protected on
// kWriteChannel while it lasts.
Step store_library(Conversion& cv, int vol, const std::string& name, const LibraryPlan& plan);

// The library numbers that names fix: "/SYSLIB" 0, "/USERLIB" 63; any
// other library is made as number 1, or the next free number.
inline constexpr int kSystemLibrary = 0;
inline constexpr int kUserLibrary = 63;
inline constexpr int kFirstLibrary = 1;

}  // namespace tapeload
