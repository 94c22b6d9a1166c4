// Stubs and wrappers of logon and logoff, which also switch the process's
// diagnostics on and read the path settings.
#include <unistd.h>

#include <cstdlib>

#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/engine/engine_seams.h"
#include "vurn/l_vurncmd.h"
#include "vurn/names/path_settings.h"
#include "vurn/client/stub_pattern.h"

namespace vurn {
namespace {

// A user number this far up asks not to hold signals during shared-table
// updates; the interpreter logs on so unless V_HOLD_SIGNALS is set.
constexpr int kNoHoldOffset = 80000;

void logoff_engine(vurn_packet&) { logonoff_logoff(); }

}  // namespace
}  // namespace vurn

int cif_init(int user) noexcept {
  vurn::hold_signals_in_updates = user < vurn::kNoHoldOffset;
  if (!vurn::hold_signals_in_updates) user -= vurn::kNoHoldOffset;
  if (std::getenv("VURNTRACE") != nullptr) vurn::trace_enable(user);
  if (std::getenv("VURNACCT") != nullptr) vurn::acct_enable(user);
  vurn::trace_note_user(user);
  cif_init_paths();
  vurn_packet pk = vurn::new_packet(Cmd::kInit);
  pk.pk_opt = static_cast<std::int32_t>(::getpid());
  return vurn::run_stub(pk, vurn::logonoff_logon);
}

int cif_finish() noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kFinish);
  // Logoff cannot fail; its packet stays at status 0.
  (void)vurn::run_stub(pk, vurn::logoff_engine);
  if (vurn::acct_on()) vurn::acct_report();
  return 1;
}

int c_init(int user) noexcept { return cif_init(user); }
int c_init2(int user, int) noexcept { return cif_init(user); }
int c_finish() noexcept { return cif_finish(); }
int c_finish2() noexcept { return cif_finish(); }
