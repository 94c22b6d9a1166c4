// Until the file access library provides the calls named below, each of these
// fails (or reports "no update in progress"), so a start-up that needs them
// ends with its error report instead of pretending to succeed.
#include "interp/core/vurn_seam.h"

#include "vurn/l_vurnerr.h"

namespace interp::core {

bool vurn_load_segment(int, int, int, int, std::uint8_t*) { return false; }  // c_ldilseg

bool vurn_system_volume(int, int*, char*, std::size_t) { return false; }  // c_systvol

bool vurn_in_shared_update() { return false; }  // c_shm_update

bool vurn_logon(int, int* errcode) {  // c_init2
  *errcode = VE_NOT_INITIALIZED;
  return false;
}

void vurn_logoff() {}  // c_finish2

}  // namespace interp::core
