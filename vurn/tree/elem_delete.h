// Deleting elements (deletel, command 51): one element by name, every
// element of a type, or every element of a volume. A file another process
// holds any lock on (a record lock, an index or header lock, protection) is
// not deleted (status 3); a library goes with both its names; what this
// process still has open on a deleted element is closed.
//
// Statuses: 2 not found, 3 locked by another process, 4 volume not open,
// 5 volume directory not readable, 7 TFA in use elsewhere or not removable,
// 63 invalid name or type, -1 host errors.
#pragma once

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Statuses of the command (pk_status) besides the common ones.
enum class DeletelStatus : std::int8_t {
  kNotFound = 2,       // no such element
  kLocked = 3,         // another process has the element open or locked
  kVolumeNotOpen = 4,  // the volume is not open
  kNoAccess = 5,       // the volume directory cannot be read
  kBadRequest = 63,    // invalid name, type or option
};

// 51: pk_arg volume, pk_name, pk_opt type: 1-6 one element of that type by
// name, 11-16 every element of type (pk_opt - 10), 99 every element.
void elemmng_deletel(vurn_packet& pk);

}  // namespace vurn
