// Engine entry points that the client layer and the path builders call but
// that belong to the logon, the shared volume table and the channel table;
// each is defined with its own subsystem.
#pragma once

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Logon (command 1; pk_opt = the caller's pid) and logoff (command 2).
void logonoff_logon(vurn_packet& pk);
void logonoff_logoff();

// Set by cif_init before the logon engine runs: whether the asynchronous
// signals are held while a shared-table write lock is held.
extern bool hold_signals_in_updates;

// Device and host name (vtname, NUL-terminated) of local volume `local_vol`
// from the shared volume table; `found` false when the volume is not open in
// this process. A failure only when the table could not be read.
[[nodiscard]] Result get_vol_entry_ma(int local_vol, int& device, char (&host_name)[10], bool& found);

// The element open on FCB channel `chan`: its type (1-6 elements, 10 device
// and 11 volume directories), local volume and host name.
struct ChannelElement {
  int type = 0;
  int volume = 0;
  char host_name[9] = {};
};
// False when `chan` is outside 0-31 or not in use.
bool fcb_element(int chan, ChannelElement& out);

}  // namespace vurn
