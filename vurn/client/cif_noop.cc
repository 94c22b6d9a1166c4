// Commands kept for callers of the legacy interface that have nothing left
// to do: no engine runs, so they succeed (clearing c_status and c_errcode),
// and they are traced and accounted like any other call.
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/client/stub_pattern.h"

int cif_cldev() noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kCldev);
  return vurn::run_stub(pk, nullptr);
}

int cif_lockscr(int chan, int option) noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kLockscr);
  pk.pk_opt = option;
  if (option == 0 || option == 2) {
    pk.pk_chan = chan;
    pk.pk_recno = c_rec;
  }
  return vurn::run_stub(pk, nullptr);
}

int cif_callunix(int) noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kCallunix);
  return vurn::run_stub(pk, nullptr);
}

int c_cldev() noexcept { return cif_cldev(); }
