// The adapter between the interpreter core and the file access library: the
// core's calls into the library, kept in one place, each saving and
// restoring the process defaults it borrows. Each returns false where the
// library call fails.
#pragma once

#include <cstdint>
#include <string>

namespace interp::core {

// Loads segment seg of program prog (library lib, program volume pvol).
bool vurn_load_segment(int pvol, int lib, int prog, int seg, std::uint8_t* code);
// The system volume number and name of a program volume.
bool vurn_system_volume(int pvol, int* sysvol, char* name, std::size_t size);
// True while the library is inside a shared-table update.
bool vurn_in_shared_update();
// Logon with the given user number; on failure *errcode is the VURN code.
bool vurn_logon(int number, int* errcode);
void vurn_logoff();
bool vurn_open_device(int device);
// Opens volume `name` of `device`; *local := its local volume number.
bool vurn_open_volume(int device, const char* name, int* local);
// The directory of local volume `vol` on channel chan; *file_type := c_ftype.
bool vurn_open_volume_directory(int vol, int chan, int* file_type);
// The number of the program library `name` on local volume `vol`.
bool vurn_library_number(int vol, const char* name, int* lib);
// Data file `name` of local volume `vol` on channel chan.
bool vurn_open_data(int vol, int chan, const char* name, int* file_type);
// The client helpers take NUL-terminated strings from now on.
void vurn_string_mode_nul();
// Program reset: closes every text channel and releases this process's
// protections and locks in the library (cleanup).
void vurn_reset_channels();

}  // namespace interp::core
