#include "vurn/client/logonoff.h"

#include <cstdlib>

#include "vurn/dir/dir_read.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/txtchan.h"
#include "vurn/tree/devvol.h"

namespace vurn {

// Frozen: the volume every installation has on device 0.
constexpr char kSystemVolume[] = "/SYSVOL";

int logonoff_reset_tables() {
  reset_vurn_work();
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return VE_NO_HOME;
  vurn_work.home = home;
  return 0;
}

// Each step's error ends the logon; what was attached stays attached until
// the next logon or logoff.
void logonoff_logon(vurn_packet& pk) {
  // A second logon first gives back what the first one holds, so the shared
  // counts stay right. A state inherited through fork holds the parent's
  // uses, not this process's: it is only dropped.
  if (vurn_work.logged_on || shm_attached()) {
    if (vurn_work.pid == pk.pk_opt)
      logonoff_logoff();
    else
      forget_tables();
  }
  vurn_work.pid = pk.pk_opt;
  if (const int code = logonoff_reset_tables(); code != 0) {
    err_internal(pk, code);
    return;
  }
  if (const int code = attach_tables(); code != 0) {
    err_internal(pk, code);
    return;
  }
  int local = -1;
  int slot = -1;
  if (!open_volume(0, kSystemVolume, local, slot).is_ok()) {
    err_internal(pk, VE_NO_SYSVOL);
    return;
  }
  install_text_hooks();
  install_directory_reader();
  // The system volume's local number and slot, for init's return globals.
  pk.pk_code = static_cast<std::int16_t>(local);
  pk.pk_code2 = static_cast<std::int16_t>(slot);
  vurn_work.logged_on = true;
}

void logonoff_logoff() {
  detach_tables();
  if (vurn_work.tfa.index_fd >= 0) sys_close(vurn_work.tfa.index_fd);
  vurn_work.tfa = CurrentTfa{};
  vurn_work.logged_on = false;
}

}  // namespace vurn
