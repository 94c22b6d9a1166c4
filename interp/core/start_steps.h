// Start-up steps carried out through the file access library and the host:
// OPEN of device, volume, directory and "/SCF", the library look-up, the
// host name record, the date text and caps-lock. The steps that belong to
// parts built elsewhere are declared with those parts' interfaces
// (term_port.h, services.h, monitor_hooks.h).
#pragma once

namespace interp::core {

// The host name record.
void start_host_record();
bool start_open_device(int device);
// OPEN VOLUME with the name in KEY.
bool start_open_volume();
// The volume's directory as file 0.
bool start_open_volume_directory();
// The library number of a program library named name in the directory.
bool start_find_library(const char* name, int* lib);
// "/SCF" as file 0.
bool start_open_scf();
// DATE := the current local date.
void start_set_date();
void start_capslock_on();

}  // namespace interp::core
