// Storing a compiled program into a program library (keepobj, 27): a new
// program at the library's next free sector, a replacement in place, or a
// relocation to the end when the new code no longer fits; the library is
// compacted first when its end has no room. Every read and write of the
// library goes through the sector and record commands on the caller's
// library channel; the header sectors are read with a sector lock that the
// final write of the header gives back, so two stores cannot interleave.
//
// Packet: pk_chan the library channel, pk_opt the program (0-255), pk_arg
// the start sector, pk_count the sector count, pk_arg4 the assembler flag,
// pk_sector the object start, pk_name the program name (may be null),
// pk_buffer the object file's path.
//
// Object files: without the assembler flag an 80-byte object header
// followed by exactly `count` sectors; with it, plain sectors of which
// `count` are taken from sector `object start` on.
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

// Size of the object header in front of the sectors of a compiled program.
inline constexpr int kObjectHeaderSize = 80;

}  // namespace vurn
