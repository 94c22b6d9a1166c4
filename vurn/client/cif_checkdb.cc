// Command stub and wrapper of the data file check.
#include "vurn/client/cif_stubs.h"
#include "vurn/client/stub_pattern.h"
#include "vurn/keyed/checkdb.h"
#include "vurn/l_vurncmd.h"

int cif_checkdb(int option, int chan, int argument, char* buffer) noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kCheckdb);
  pk.pk_opt = option;
  pk.pk_chan = chan;
  pk.pk_arg = argument;
  pk.pk_buffer = buffer;
  return vurn::run_command(pk);
}

int c_checkdb(char* buffer, int chan, int argument, int option) noexcept {
  return cif_checkdb(option, chan, argument, buffer);
}
