// Opening channels of the channel table: data files (command 7) and
// directories (8), work files and resident areas (54), device, volume and
// TFA directory channels (55, 58, 57), duplicating a channel (17) and
// reporting a channel's file (72). Program libraries (56) open with the
// library code, on the same descriptor sharing.
//
// An open on a channel that is already open replaces it as one step: the new
// file is opened, checked and read first, and only then is the old entry
// closed; on any failure the channel keeps its old entry unchanged.
#pragma once

#include "vurn/engine/result.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Statuses of the command (pk_status) besides the common ones.
enum class OpenStatus : std::int8_t {
  kUnknown = 1,        // volume, device or TFA not open or not there
  kNoSuchFile = 2,     // missing file or invalid name
  kTooManyFiles = 13,  // no descriptor left for the file
};
// Frozen: the option (pk_opt) every directory-channel and library open
// carries, the kind of directory it opens; each of these commands has an
// engine of its own, which knows its kind without it.
enum class DirectoryOpen : std::int32_t {
  kDevice = 3,   // dopdev
  kVolume = 4,   // dopvol
  kTfa = 5,      // doptfa
  kLibrary = 6,  // doplib
};

void chanmng_opdata(vurn_packet& pk);    // 7: pk_chan, pk_opt volume, pk_name
void chanmng_opdir(vurn_packet& pk);     // 8: as 7
void chanmng_openwork(vurn_packet& pk);  // 54: pk_arg type 1 or 6
void chanmng_dopdev(vurn_packet& pk);    // 55: pk_arg device
void chanmng_doptfa(vurn_packet& pk);    // 57: pk_arg TFA number
void chanmng_dopvol(vurn_packet& pk);    // 58: pk_arg volume
void chanmng_dupchan(vurn_packet& pk);   // 17: pk_opt source, pk_chan destination
void chanmng_getname(vurn_packet& pk);   // 72: pk_chan

// A descriptor or directory stream opened by an open command, closed again
// unless a channel takes it.
struct OwnedHandle {
  UniqueFd fd;
  UniqueDir dir;
  void release() {
    (void)fd.release();
    (void)dir.release();
  }
};

// Puts `fresh` (filled in, with its descriptor) on channel `chan` as the open
// commands do: an entry already there is closed only once the new one holds
// its descriptor, which is counted; `owned` gives its handle up to the
// channel. Status -1 when the descriptor cannot be counted.
[[nodiscard]] Result install_channel(int chan, vurn_fcb& fresh, OwnedHandle& owned);

// A new read-write descriptor on the element file `path` (a file of the
// tree, tree_open.h), kept by `owned` until a channel takes it: status 2
// when the file is missing, 13 when the process has no descriptor left,
// status -1 with errno for a file refused (ELOOP, EPERM) or any other host
// error, and check_fd's refusal.
[[nodiscard]] Result open_channel_fd(const char* path, OwnedHandle& owned);

// Reads the control area of the data file or directory on ch.fd (under the
// header lock unless ch protects the file) and fills ch's geometry from it.
[[nodiscard]] Result read_keyed_params(vurn_fcb& ch);

}  // namespace vurn
