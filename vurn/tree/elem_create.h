// Creating and re-initialising elements (createl, command 50).
//
// A new element is complete or absent:
//  1. Every argument (type, name, geometry, library number) is checked
//     before anything is made.
//  2. The file is made under a unique temporary name in the volume
//     directory, sized (with holes), given its modes, formatted, and only
//     then linked to its final name (a library first to its number link
//     .{n}.lib); the temporary name is removed last.
//  3. Every failure removes what this command made (temporary file, number
//     link, final name) and closes the descriptor: the volume is left as it
//     was. A TFA is a directory made in place and removed again likewise.
//
// Statuses: 1 exists (or the library number is taken), 3 no room, 5 volume
// not open, 6 control bytes invalid while formatting or building a library
// header, 7 locked by another process (option 2), 63 invalid name or channel
// not in use, -1 host errors; VURN errors 10, 15, 20, 25, 33, 34, 35, 36, 37.
#pragma once

#include <array>
#include <cstdint>

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Statuses of the command (pk_status) besides the common ones.
enum class CreatelStatus : std::int8_t {
  kExists = 1,         // the name is taken
  kNoRoom = 3,         // no room on the volume for the file
  kVolumeNotOpen = 5,  // the volume is not open
  kBadControl = 6,     // the control bytes are no valid geometry
  kLockedByOther = 7,  // another process holds the element
  kBadName = 63,       // invalid name or type
};

// Frozen: the options (pk_opt) of createl.
enum class CreatelOption : std::int32_t {
  kCreate = 0,
  kCreateFormatted = 1,  // and every whole track formatted (a library's header written)
  kReinitialise = 2,     // the element on pk_chan formatted anew
};

// 50: pk_opt CreatelOption: create, create and pre-format, re-initialise the
// element on channel pk_chan. Options 0 and 1: pk_arg volume, pk_name (empty or null:
// a generated "%TMPdddd" name), pk_mode type 1-6, pk_extent tracks,
// pk_ctrlinfo. On success pk_rname is the MOKAL name of the file made,
// suffix included (a library's number link: ".5.LIB").
void elemmng_createl(vurn_packet& pk);

// Writes every track's empty head from the three control bytes (data file
// type 2 or directory type 5): whole tracks, or with index_only just each
// track's index sectors. Status 6 when the control bytes are not a valid
// geometry, 3 when the host has no room, -1 for other host errors.
[[nodiscard]] Result elemmng_format_tracks(int fd, int type, std::uint16_t tracks,
                                           const std::array<std::uint8_t, 3>& control, bool index_only);

}  // namespace vurn
