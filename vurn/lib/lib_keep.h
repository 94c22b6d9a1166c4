// Storing a compiled program into a program library (keepobj, 27): a new
// program at the library's next free sector, a replacement in place, or a
// relocation to the end when the new code no longer fits; the library is
// compacted first when its end has no room. The library is read and written
// through the sector and record commands on the caller's library channel,
// and its header through that channel's descriptor; the header sectors are
// read with a sector lock held to the store's end, so two stores cannot
// interleave.
//
// A process killed at any point of a store leaves every program with its
// complete old or new code and the header passing its check:
//  1. New code goes only where no directory entry points: behind the next
//     free sector. The header (1024 bytes at byte 0, one write inside the
//     file's first page) is the switch.
//  2. A replacement in place is put together whole at the free end (the
//     sectors it keeps and the new ones), switched to there with the next
//     free sector raised over it, copied into its own sectors (which no
//     entry points at then) and switched back with the next free sector as
//     before: it ends as a store in place. Room for that copy comes from a
//     compaction when the library is protected, else (or when that is not
//     enough) from tracks added for the time of the store.
//  3. The name index gets the program's name before any other name of it
//     goes. What a kill leaves there (a second name, a name of a program
//     whose store never switched) the next store of the program removes.
//  4. The header's copies of the control area go back with the header as
//     the header check rebuilds them.
//
// Packet: pk_chan the library channel, pk_opt the program (0-255), pk_arg
// the start sector, pk_count the sector count, pk_arg4 the assembler flag,
// pk_sector the object start, pk_name the program name (may be null),
// pk_buffer the object file's path.
//
// Object files: without the assembler flag an object header (80 bytes,
// vurn/format/library_format.h) followed by exactly `count` sectors; with
// it, plain sectors of which `count` are taken from sector `object start`
// on.
//
// Order, so that a refusal changes nothing: every check (the program's
// place, the object file, the name-index record of a program being
// replaced, whether compaction can make room) comes before the first write.
// Statuses: 1 a sector or record command failed with a condition (or the
// program's index record is missing), 2 compaction failed, 3 no room even
// after compaction, 4 the object file's size does not fit the count, 5 a
// start sector for a new program, 6 the code does not fit the existing
// program; a command's negative status comes back with its codes.
#pragma once

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Statuses of keepobj (pk_status); a sector or record command's negative
// status comes back with its codes.
enum class KeepobjStatus : std::int8_t {
  kStepRefused = 1,         // a sector or record command failed with a condition, or the
                            // program's index record is missing
  kCompactionFailed = 2,    // compaction to make room failed
  kNoRoom = 3,              // no room even after compaction
  kObjectSizeMismatch = 4,  // the object file's size does not fit the count
  kStartForNewProgram = 5,  // a start sector for a program not yet stored
  kDoesNotFit = 6,          // the code does not fit the existing program's place
};
void libmng_keepobj(vurn_packet& pk);

}  // namespace vurn
