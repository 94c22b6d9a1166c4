// SAVE and RESTORE (system routine -253): snapshots of chosen areas of the
// machine state, each known by a 16-bit id, put back later on request.
//
// Parameter block: the first 13 bytes of the Z buffer.
//   0     in: 1 or 4 save, 2 restore and discard, 3 restore and keep
//         out: 0 done, 1 refused, 3 out of memory
//   1-2   in: id to restore (0: the newest); out: id of a new snapshot
//         (0 when the save failed); high byte first
//   3-12  area codes, ended by 255 (0: the default list 1..8)
//
// Area codes: 1 system variables and WHEN vectors, 2 numeric registers,
// 3 alpha registers with DATE and KEY, 4-8 buffers R, Z (from its byte
// 16), X, Y, W with their pointers, 36 F0-F9, 37 alpha registers and DATE;
// 10..35 save as 2 and restore N(code - 10) to N25 only.
#pragma once

#include <cstdint>

namespace interp::core {

void sys_saverestore();
// Frees every snapshot; ids start again at 1.
void save_free_all();
// Number of snapshots kept.
int save_count();

}  // namespace interp::core
