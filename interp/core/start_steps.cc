#include "interp/core/start_steps.h"

#include <ctime>

#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/term_port.h"
#include "interp/core/vurn_adapter.h"
#include "interp/data/host_info.h"

namespace interp::core {

void start_host_record() { ::get_uname(); }

bool start_open_device(int device) { return vurn_open_device(device); }

// OPEN VOLUME as start-up needs it: the volume named in KEY on device VOL;
// VOL := its local volume number, or 255 when it cannot be opened.
bool start_open_volume() {
  char name[32];
  hibit_to_str(page().key, name, sizeof name);
  int local = 0;
  if (!vurn_open_volume(page().vol, name, &local)) {
    page().vol = 255;
    return false;
  }
  page().vol = static_cast<std::uint8_t>(local);
  return true;
}

bool start_open_volume_directory() {
  int file_type = 0;
  if (!vurn_open_volume_directory(page().vol, 0, &file_type)) return false;
  file_entry_fill(file_type, kElementDirectory, 0);
  return true;
}

// The program library of that name on the start volume. The library's own
// look-up by name finds only an element of type 4 (a data file or any other
// element of the same name is no library), as a search of the volume
// directory for the name with element type 4 would.
bool start_find_library(const char* name, int* lib) {
  return vurn_library_number(page().vol, name, lib);
}

bool start_open_scf() {
  int file_type = 0;
  if (!vurn_open_data(page().vol, 0, "/SCF", &file_type)) return false;
  file_entry_fill(file_type, kElementDataFile, 0);
  return true;
}

void start_set_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  if (std::strftime(text, sizeof text, "%m/%d/%y", &local) == 0) text[0] = 0;
  str_to_hibit(text, page().date, sizeof page().date);
}

void start_capslock_on() {
  term_write_string("\x1b[?60h");
  out_flush();
}

}  // namespace interp::core
