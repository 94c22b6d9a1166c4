// The commands that read the shared volume and TFA tables: systvol (71) and
// systfa (70), an entry by local volume, table slot or TFA number, and
// shm_update (85), whether this process is inside a shared-table update.
#pragma once

#include <cstdint>

#include "vurn/l_vurnpkt.h"

namespace vurn {

// Frozen: the options (pk_opt) of systvol and systfa: what pk_arg numbers.
enum class SharedEntry : std::int32_t {
  kLocalVolume = 0,  // systvol: a local volume number
  kVolumeSlot = 1,   // systvol: a slot of the shared volume table
  kTfa = 3,          // systfa: a TFA number
};

// systvol and systfa: no such entry (pk_code -1).
enum class SystvolStatus : std::int8_t { kNotFound = 1 };
// shm_update: the process is not inside a shared-table update.
enum class ShmUpdateStatus : std::int8_t { kNotUpdating = 1 };

// systvol (71) and systfa (70): pk_opt SharedEntry, pk_arg its number.
void shmmng_systvol(vurn_packet& pk);

// Command 85: status 0 with pk_code = the nesting count while the process is
// inside a shared-table update, else status 1.
void shm_update_status(vurn_packet& pk);

}  // namespace vurn
