// Closing one channel of the channel table (command 9): the channel's share
// of its host descriptor is given back, and the descriptor (or directory
// stream) is closed when no channel uses it any more.
#pragma once

#include "vurn/l_vurnpkt.h"

namespace vurn {

// pk_chan: channel 0-31 (VURN error 20 otherwise); a closed channel is
// status 0.
void chanmng_close(vurn_packet& pk);

}  // namespace vurn
