// The keyed-file statements and what other parts read of them.
#pragma once

namespace interp::core {

// Global volume-table slot of each open local volume (0..127), -1 when
// closed.
extern int volume_slot_table[128];

}  // namespace interp::core
