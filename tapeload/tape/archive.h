// The archive as tapeload knows it: the catalogue read from the header of
// the tape in the drive, expanded on demand by the device and volume
// tracks, and the copy of the entries being converted.
#pragma once

#include "tapeload/tape/catalogue.h"
#include "tapeload/tape/tape_access.h"

namespace tapeload {

struct Archive {
  CatList list;            // empty until a header was read
  bool expanded = false;   // the device and volume tracks were read
  CatList saved;           // the entries being converted
};

// Asks for the first cartridge, reads and checks the header and builds the
// top-level catalogue; does nothing when a list exists. False when the
// tape is no archive or not its first cartridge (shown to the user); a
// damaged catalogue is fatal.
bool arc_read_header(Tape& tape, Archive& archive);

// Reads the device and volume tracks and adds their volumes and elements;
// does nothing when already expanded. A failure keeps the list as it was.
void cat_expand_list(Tape& tape, Archive& archive);

// Forgets the catalogue: the next use reads the header again.
void arc_forget(Archive& archive);

}  // namespace tapeload
