// The host path of an element or a volume (elempath, command 74).
#pragma once

#include <cstdint>

#include "vurn/l_vurnpkt.h"

namespace vurn {

// Frozen: the option (pk_opt) of elempath: what pk_chan numbers.
enum class ElempathOption : std::int32_t {
  kChannel = 0,  // an FCB channel; any other option: a local volume
};

// Statuses of elempath (pk_status) besides the common ones.
enum class ElempathStatus : std::int8_t {
  kNotOpen = 1,     // the channel or the volume is not open
  kNotElement = 2,  // the channel holds a directory, not an element
};

// pk_opt ElempathOption with pk_chan an FCB channel, or any other option
// with pk_chan a local volume; the path goes to pk_buffer (room for kHostPathMax bytes)
// and its length to pk_code.
void getpaths_elempath(vurn_packet& pk);

}  // namespace vurn
