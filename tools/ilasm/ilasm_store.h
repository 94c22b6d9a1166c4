// Stores assembled programs into a real program library of the data tree
// through the file access library, the way the object keeper does: each
// program becomes a compiled-object file that the library's store command
// copies in.
#pragma once

#include <string>

#include "tools/ilasm/ilasm.h"

namespace ilasm {

// Stores every program of `lib` into the program library lib.name of volume
// `volume` on device `device`, creating the library (number lib.number, or
// the next free number) when it does not exist. The caller is logged on;
// object files are written to work_dir. False with *error on failure.
// A program as a compiled-object file: the 80-byte header ("+++" and seven
// fields: title and name both the program's name, the library, the number,
// the sector count, no errors) followed by its segments, as any compiler
// writes it for the object keeper. Empty when the header does not fit.
std::string object_file_bytes(const Library& lib, const Program& p);

bool store_library(const Library& lib, int device, const std::string& volume,
                   const std::string& work_dir, std::string* error);

}  // namespace ilasm
