// Devices and volumes: checking, creating and deleting the device and volume
// directories of the data tree, opening a volume (registering it in the
// shared volume table), and opening a text file area as the current TFA.
//
// Host tree: {root}/{n}.device for devices 0-31, {device}/{volume host name}
// for volumes. A mount-point volume holds the empty marker "%mountpt.res",
// hidden while a file system is mounted on the volume directory.
#pragma once

#include <dirent.h>

#include "vurn/l_vurnpkt.h"

namespace vurn {

// Frozen: the marker's name is part of every mount-point volume.
inline constexpr char kMountMarker[] = "%mountpt.res";

// Device numbers of opvol: 255 any device; 127-254 stand for number - 128
// in mount-point-aware mode (127: any device in that mode).
inline constexpr int kAnyDevice = 255;
inline constexpr int kMountAwareBias = 128;

void dirmng_opdev(vurn_packet& pk);          // 3: pk_opt device
void dirmng_opvol(vurn_packet& pk);          // 4: pk_opt device, pk_name volume
void dirmng_opentfa(vurn_packet& pk);        // 28: pk_opt local volume, pk_name TFA
void dirmng_mkdev_deldev(vurn_packet& pk);   // 45, 46: pk_opt 0 create else delete, pk_arg device
void dirmng_mkvol(vurn_packet& pk);          // 47: pk_arg device, pk_chan mount-point flag, pk_name
void dirmng_delvol(vurn_packet& pk);         // 48, 49: pk_opt 2 by number (pk_arg), 3 by name

// The next entry of the data root named {n}.device with n below 32 (digits
// only); its number in `device`. Null at the end, and with status -1 when
// reading failed.
const char* dirmng_next_device(vurn_packet& pk, DIR* root, int& device);

}  // namespace vurn
