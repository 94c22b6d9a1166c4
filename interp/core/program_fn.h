// System routine -61: program, library and volume functions chosen by the
// low word of N10 — transfer to a program of another library (and volume),
// open the set of files that a record of file 0 describes, point a buffer
// pointer at the open-file table, copy an open-file entry.
#pragma once

#include <cstdint>

namespace interp::core {

// The routine. Functions 1, 3, 5 and 6 transfer control when they succeed
// (STATUS 0 afterwards); the dispatcher then leaves the GOSUB return entry
// for the new program's RETURN.
void sys_program_fn();
// True when function f transfers control on success.
bool program_fn_transfers(std::int32_t f);

// LIB := the library named by N0 (0 and 63 as numbers, -1 the name in C2,
// any other n the name ".n") on the program volume. STATUS 5 when there is
// none (error 28 when reached without GOSUB).
void lookup_library();
// F0 := PVOL := the volume named by C1 on device F0. STATUS 3 when it
// cannot be opened (error 27 when reached without GOSUB).
void open_volume_by_name();
// Opens the files that the record of file 0 under KEY describes.
// STATUS and N1: 0, 1 (no name, no such record), 2 (a file) or 3 (a
// volume could not be opened; REC := the failing entry).
void open_file_set();

}  // namespace interp::core
