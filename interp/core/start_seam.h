// Start-up steps that call on parts built elsewhere: the data statements
// (volume handles, OPEN of device, volume, directory and "/SCF", the library
// look-up), the terminal model and adapter, the date text and the edit keys.
// start_seam.cc carries the opens out directly through the file access
// library; the terminal and edit-key steps wait for their parts.
#pragma once

namespace interp::core {

void start_reset_volume_handles();
// The host name record.
void start_host_record();
bool start_terminal_model_needs_adapter();
// 0, or 1 (no memory) / 2 (unknown terminal) from the adapter's start.
int start_terminal_adapter();
// DBS access-record file number and the communication state word.
void start_reset_data_state();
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
bool start_load_edit_keys(const char* name);

}  // namespace interp::core
