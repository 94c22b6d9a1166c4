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
// After a failed vurn_load_segment: true when the library is there but
// cannot be read (damaged, cut short, unreadable), with the reason's text
// and the library's host path; false when the program is simply missing.
bool vurn_load_damage(std::string* why, std::string* host_path);
// The data tree's host path of `below` (relative to its root), and on the
// same line what chose the root: "(MOKALPATH=value)", or "(MOKALPATH not
// set: the default)". A full host path is shown with the same tail.
std::string vurn_data_tree_note(const std::string& below);
std::string vurn_host_path_note(const std::string& host_path);
// The host path of `below` in the data tree.
std::string vurn_data_tree_path(const std::string& below);
// Why a library file that the data tree holds at host_path is no readable
// library ("" when there is no such file: the library is missing).
std::string vurn_library_file_fault(const std::string& host_path);
// The note for a failed logon: which installation was looked at and what
// is missing or wrong there (lines of vurn::installation_report).
std::string vurn_logon_note(int errcode, int io_errcode);
// The host name of a MOKAL name (a volume's or an element's).
std::string vurn_host_name(const char* name);
// The system volume number and name of a program volume.
bool vurn_system_volume(int pvol, int* sysvol, char* name, std::size_t size);
// True while the library is inside a shared-table update.
bool vurn_in_shared_update();
// Logon with the given user number; on failure *errcode is the VURN code
// and *io_errcode the host's errno.
bool vurn_logon(int number, int* errcode, int* io_errcode);
void vurn_logoff();
// The number of the program library `name` on local volume `vol` (the
// library's own look-up, which reads the library's header: a library file
// that is cut short or damaged is not found).
bool vurn_library_number(int vol, const char* name, int* lib);
// The client helpers take NUL-terminated strings from now on.
void vurn_string_mode_nul();
// Program reset: closes every text channel and releases this process's
// protections and locks in the library (cleanup).
void vurn_reset_channels();

}  // namespace interp::core
