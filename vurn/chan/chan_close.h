// Closing channels of the channel table (command 9), whole volumes (6) and
// text file areas (29). A channel's share of its host descriptor is given
// back; the descriptor (or directory stream) is closed when no channel or
// library slot uses it any more, which also drops every lock this process
// holds on the file.
#pragma once

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Status of clvol (pk_status) besides the common ones.
enum class ClvolStatus : std::int8_t {
  kVolumeOfChannel0 = 99,  // channel 0 has an element of the volume open
};
// 9: pk_chan 0-31 (VURN error 20 otherwise); a closed channel is status 0.
void chanmng_close(vurn_packet& pk);
// 6: pk_opt local volume. Volume 0, volumes outside 1-127 and volumes not
// open here: status 0, nothing closed. The volume of channel 0: status 99.
void chanmng_clvol(vurn_packet& pk);
// 29: pk_opt TFA number; TFAs outside 0-127 or not held here: status 0.
void chanmng_clostfa(vurn_packet& pk);

// Closes channel `chan` (0-31) as command 9 does: its record lock released,
// the descriptor's count lowered, the protection ended when no other channel
// holds the descriptor, the descriptor closed by its last user.
[[nodiscard]] Result close_channel(int chan);
// Closes TFA `tfa` as command 29 does: its text channels closed, this
// process's use of it given back (status 10 when others still use it).
// Nothing for a TFA outside 0-127 or not held here.
[[nodiscard]] Result close_tfa(int tfa);

}  // namespace vurn
