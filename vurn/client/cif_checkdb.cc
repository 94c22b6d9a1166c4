// Command stub and wrapper of the data file check.
#include "vurn/client/cif_stubs.h"
#include "vurn/client/stub_pattern.h"
#include "vurn/l_vurncmd.h"

int cif_checkdb(int option, int chan, int argument, char* buffer) noexcept {
  return vurn::call(Cmd::kCheckdb, option, chan, argument, buffer);
}

int c_checkdb(char* buffer, int chan, int argument, int option) noexcept {
  return cif_checkdb(option, chan, argument, buffer);
}
