// Stubs and wrappers of the shared volume and TFA table commands.
#include "vurn/client/cif_stubs.h"
#include "vurn/engine/engine_seams.h"
#include "vurn/l_vurncmd.h"
#include "vurn/client/stub_pattern.h"

int cif_shm_update() noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kShmUpdate);
  return vurn::run_stub(pk, vurn::shm_update_status);
}

int c_shm_update() noexcept { return cif_shm_update(); }
