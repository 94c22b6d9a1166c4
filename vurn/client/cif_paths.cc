// Stub of the host-path command.
#include "vurn/client/cif_stubs.h"
#include "vurn/names/host_paths.h"
#include "vurn/client/stub_pattern.h"

// Callers size their result buffer by the public constant, so the build must stop if it ever
// differs from the engine's limit.
static_assert(kElempathBufferSize == vurn::kHostPathMax);

int cif_elempath(int option, int chan_or_vol, char* buffer) noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kElempath);
  pk.pk_opt = option;
  pk.pk_chan = chan_or_vol;
  pk.pk_buffer = buffer;
  return vurn::run_stub(pk, vurn::getpaths_elempath);
}
