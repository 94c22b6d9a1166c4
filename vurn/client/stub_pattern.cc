#include "vurn/client/stub_pattern.h"

#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/cif_stubs.h"

namespace vurn {

int run_stub(vurn_packet& pk, EngineFn engine) noexcept {
  const Cmd cmd = packet_cmd(pk);
  const bool accounting = acct_on();
  if (accounting) acct_start(cmd);
  if (trace_on()) cif_prntcpkt(pk);
  if (engine != nullptr) engine(pk);
  const int result = cif_return(pk);
  if (accounting) acct_stop(cmd);
  return result;
}

int run_command(vurn_packet& pk) noexcept {
  const CommandInfo* row = command_of(pk);
  return run_stub(pk, row != nullptr ? row->engine : nullptr);
}

}  // namespace vurn
