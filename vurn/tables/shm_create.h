// Creator side of the shared volume and TFA tables: the user-number server
// makes them at its start and removes them when it ends. Other programs
// attach them through the library's logon.
#pragma once

#include "vurn/format/shm_format.h"

// Creates (or finds) both tables and fills them with their initial contents.
// `entries` is the volume table's size: -1 means the default, values outside
// 128..65535 are clamped. Returns 0, or the VURN error code of the step that
// failed: VE_SHM_VOL_GET, VE_SHM_VOL_ATTACH, VE_SHM_TFA_GET, VE_SHM_TFA_ATTACH.
// Both are created with mode 0660. What was made before a failure stays known
// to remove_shm_ma.
[[nodiscard]] int create_shm_ma(int entries);

// Detaches both tables this process created and removes them from the system.
// Does nothing for a table this process did not create.
void remove_shm_ma();

// Empty volume table of `entries` entries: hivol 0, every vtprot -1.
void init_voltbl_ma(vol_table* table, int entries);

// Empty TFA table: tfhi 0, every tfprot -1.
void init_tfatbl_ma(tfa_table* table);
