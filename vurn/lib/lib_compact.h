// Compacting a program library (libcomp, 24) so that its free space is one
// run at the end again, and changing a library's size (libresize, 26). Both
// work on a library this process has open on a channel and protects.
//
// Compaction moves the programs to the places lib_compact_plan.h chooses.
// It never leaves the directory pointing at sectors that were written over,
// so a failure or a kill at any point leaves every program loadable with its
// own bytes:
//  1. A program is copied to its new place first and its directory entry
//     pointed there afterwards (lib_inplace.h: one write per entry).
//  2. Before a copy would write over sectors a directory entry still points
//     at (a program moved by less than its length, or the set-aside program
//     lying in a gap), that program is first copied to the free end of the
//     library and its entry pointed there; the next free sector in the
//     header is raised over it beforehand, so nothing stored meanwhile can
//     land on it. When the free end is too short the file grows by the
//     tracks needed and shrinks back once the programs are in place.
//  3. The header's next free sector is lowered only at the very end.
#pragma once

#include <cstdint>

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Statuses of libcomp and libresize (pk_status) besides the common ones.
enum class LibcompStatus : std::int8_t {
  kNotLibrary = 1,    // the channel holds no library
  kClosed = 2,        // the channel is not in use
  kNotProtected = 3,  // this process does not protect the library
};
enum class LibresizeStatus : std::int8_t {
  kNotLibrary = 1,          // the channel is closed or holds no library
  kNotProtected = 2,        // this process does not protect the library
  kProgramsBehindEnd = 4,   // stored programs reach behind the new end
};
// pk_chan the library's channel, pk_opt the program to set aside and place
// last (-1: none). The sectors gained in pk_code2.
void libmng_libcomp(vurn_packet& pk);
// pk_chan the library's channel, pk_extent the new number of tracks.
void libmng_libresize(vurn_packet& pk);

// What libcomp does, for engines that make room in a library as part of
// their own work: the library on channel `chan` compacted with program
// `set_aside` (-1: none) placed last; `gained` the sectors won.
[[nodiscard]] Result compact_library(int chan, int set_aside, std::int16_t& gained);

}  // namespace vurn
