// Renaming the element open on a channel (renamel, command 52). A file is
// linked to its new name and then unlinked from the old one, so it is never
// without a name; a library also carries the new name in its header (byte
// 773) and control area, and keeps its number link. A TFA directory is
// renamed in place (never over an existing one).
//
// Statuses: 1 the new name exists, 2 channel not in use or invalid new name
// (and EPERM, ENOENT, ENOTDIR of the host), 7 locked by another process (a
// TFA: not protected by this process), 63 reserved name, -1 host errors;
// VURN errors 15 (no element on the channel), 20.
#pragma once

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Statuses of the command (pk_status) besides the common ones.
enum class RenamelStatus : std::int8_t {
  kExists = 1,         // the new name is taken
  kNotUsable = 2,      // the channel's file cannot be renamed
  kLockedByOther = 7,  // another process holds the element
  kReserved = 63,      // the new name is invalid or reserved
};

// 52: pk_chan, pk_name the new name.
void elemmng_renamel(vurn_packet& pk);

}  // namespace vurn
