// The core's calls into the file access library, kept in one place.
#include "interp/core/vurn_adapter.h"

#include <cstring>

#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::core {

bool vurn_load_segment(int pvol, int lib, int prog, int seg, std::uint8_t* code) {
  // The load takes its address from the process defaults; the file
  // statements' own defaults are kept as they were.
  const std::int32_t saved_vol = c_vol, saved_lib = c_lib, saved_prog = c_prog,
                     saved_seg = c_seg;
  c_vol = pvol;
  c_lib = lib;
  c_prog = prog;
  c_seg = seg;
  const bool ok = c_ldilseg(reinterpret_cast<char*>(code)) != 0;
  c_vol = saved_vol;
  c_lib = saved_lib;
  c_prog = saved_prog;
  c_seg = saved_seg;
  return ok;
}

bool vurn_system_volume(int pvol, int* sysvol, char* name, std::size_t size) {
  // c_systvol reports through c_vol and c_key, which are also process
  // defaults of the file statements: keep them as they were.
  const std::int32_t saved_vol = c_vol;
  char saved_key[sizeof c_key];
  std::memcpy(saved_key, c_key, sizeof c_key);
  const bool ok = c_systvol(pvol) != 0;
  if (ok) {
    *sysvol = c_vol;
    std::strncpy(name, c_key, size - 1);
    name[size - 1] = 0;
  }
  c_vol = saved_vol;
  std::memcpy(c_key, saved_key, sizeof c_key);
  return ok;
}

bool vurn_in_shared_update() { return c_shm_update() != 0; }

bool vurn_logon(int number, int* errcode) {
  if (c_init2(number, 0) != 0) return true;
  *errcode = c_errcode;
  return false;
}

void vurn_logoff() { (void)c_finish2(); }

bool vurn_open_device(int device) { return c_opdev(device) != 0; }

bool vurn_open_volume(int device, const char* name, int* local) {
  if (c_opvol(device, name) == 0) return false;
  *local = c_vol;
  return true;
}

bool vurn_open_volume_directory(int vol, int chan, int* file_type) {
  c_vol = vol;
  if (c_dopvol(chan) == 0) return false;
  *file_type = c_ftype;
  return true;
}

bool vurn_library_number(int vol, const char* name, int* lib) {
  c_vol = vol;
  std::strncpy(c_key, name, sizeof c_key - 1);
  c_key[sizeof c_key - 1] = 0;
  if (c_getlibno() == 0) return false;
  *lib = c_lib;
  return true;
}

bool vurn_open_data(int vol, int chan, const char* name, int* file_type) {
  c_vol = vol;
  if (c_opdata(chan, name) == 0) return false;
  *file_type = c_ftype;
  return true;
}

void vurn_string_mode_nul() { c_strmode = 1; }

void vurn_reset_channels() {
  // Text channels (c_clalchan(0)) are closed here once the library has them.
  (void)c_cleanup();  // a failure is the library's to report; the reset goes on
}

}  // namespace interp::core
