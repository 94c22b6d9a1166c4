// Stand-ins for the engine entry points of engine_seams.h whose subsystems
// are not part of the library yet. Each answers as a process that has no
// shared tables, no volume and no channel open; each goes when the real
// definition arrives.
#include <cerrno>
#include <cstdlib>

#include "vurn/engine_error.h"
#include "vurn/engine_seams.h"
#include "vurn/l_vurnif.h"

namespace vurn {

bool hold_signals_in_updates = true;

void logonoff_logon(vurn_packet& pk) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    err_internal(pk, VE_NO_HOME);
    return;
  }
  errno = ENOENT;
  err_internal(pk, VE_SHM_VOL_GET);
}

void logonoff_logoff() {}

void shm_update_status(vurn_packet& pk) { pk.pk_status = 1; }

bool get_vol_entry_ma(vurn_packet&, int, int&, char (&)[10]) { return false; }

bool fcb_element(int, ChannelElement&) { return false; }

}  // namespace vurn
