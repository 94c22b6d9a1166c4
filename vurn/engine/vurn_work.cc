/*
 * Holds the engine state of the process, the range-checked bit operations on TFA sets, and the
 * reset that empties that state.
 */
#include "vurn/engine/vurn_work.h"

#include <unistd.h>

#include "vurn/host/sys_io.h"

namespace vurn {

VurnWork vurn_work;

void bitset_set(TfaBitset& set, int n) {
  if (n < 0 || n >= kTfaSlots) return;
  // For n = 70 this sets bit 6 of word 1. The one is 64 bits wide because shifts go up to 63.
  set.words[n / 64] |= std::uint64_t{1} << (n % 64);
}

void bitset_clear(TfaBitset& set, int n) {
  if (n < 0 || n >= kTfaSlots) return;
  set.words[n / 64] &= ~(std::uint64_t{1} << (n % 64));
}

bool bitset_test(const TfaBitset& set, int n) {
  if (n < 0 || n >= kTfaSlots) return false;
  return (set.words[n / 64] >> (n % 64)) & 1;
}

void reset_vurn_work() {
  VurnWork& w = vurn_work;
  w.home.clear();
  w.logged_on = false;
  for (vurn_fcb& ch : w.fcb) ch = vurn_fcb{};
  w.reopen = ReopenMode{};
  w.data = DataEngine{};
  w.rec_lock = rec_lock_ctx{};
  // Filled with -1, since 0 would name a table slot.
  w.shm.local_vol_map.fill(-1);
  w.shm.held_tfas = TfaBitset{};
  w.shm.nesting = 0;
  // Closed before the next line overwrites the number.
  if (w.tfa.index_fd >= 0) sys_close(w.tfa.index_fd);
  w.tfa = CurrentTfa{};
  w.libraries = LibrarySlots{};
  w.text = TextChannels{};
  w.release = ReleaseFlags{};
}

}  // namespace vurn
