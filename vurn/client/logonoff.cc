#include "vurn/client/logonoff.h"

#include <cstdlib>

#include "vurn/client/stub_pattern.h"
#include "vurn/dir/dir_read.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/txtchan.h"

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
  // The system volume is opened by the opvol command a caller would use, so
  // the trace and the accounting show it like any other call.
  vurn_packet open_system = new_packet(Cmd::kOpvol);
  open_system.pk_opt = 0;
  open_system.pk_name = kSystemVolume;
  if (run_inner_command(open_system) != 1) {
    err_internal(pk, VE_NO_SYSVOL);
    return;
  }
  install_text_hooks();
  install_directory_reader();
  // The system volume's local number and slot, for init's return globals.
  pk.pk_code = open_system.pk_code;
  pk.pk_code2 = open_system.pk_code2;
  vurn_work.logged_on = true;
}

void logonoff_logoff() {
  detach_tables();
  if (vurn_work.tfa.index_fd >= 0) sys_close(vurn_work.tfa.index_fd);
  vurn_work.tfa = CurrentTfa{};
  vurn_work.logged_on = false;
}

}  // namespace vurn
