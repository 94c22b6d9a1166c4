// Devices and volumes: checking, creating and deleting the device and volume
// directories of the data tree, opening a volume (registering it in the
// shared volume table), and opening a text file area as the current TFA.
//
// Host tree: {root}/{n}.device for devices 0-31, {device}/{volume host name}
// for volumes. A mount-point volume holds the empty marker "%mountpt.res",
// hidden while a file system is mounted on the volume directory.
#pragma once

#include <dirent.h>

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Frozen: the marker's name is part of every mount-point volume.
inline constexpr char kMountMarker[] = "%mountpt.res";

// Device numbers of opvol: 255 any device; 127-254 stand for number - 128
// in mount-point-aware mode (127: any device in that mode).
inline constexpr int kAnyDevice = 255;
inline constexpr int kMountAwareBias = 128;

// Frozen: the options (pk_opt) of the device and volume commands.
enum class DeviceOption : std::int32_t {
  kMake = 0,    // mkdev
  kDelete = 1,  // deldev (any option but kMake)
};
enum class VolumeOption : std::int32_t {
  kMake = 1,            // mkvol
  kDeleteByNumber = 2,  // delvol
  kDeleteByName = 3,    // delvolbyname (any option but kDeleteByNumber)
};

// Statuses of the device and volume commands (pk_status) besides the common
// ones, per command.
enum class OpdevStatus : std::int8_t {
  kOutOfRange = 1,  // the device number is not 0-31
  kNoDevice = 3,    // the device directory is not there
};
enum class OpvolStatus : std::int8_t {
  kNoVolume = 2,      // invalid name, or no such volume on the device(s)
  kBadDevice = 3,     // the device number is out of range
  kNotMounted = 9,    // mount-point-aware: nothing is mounted on the volume
};
enum class OpentfaStatus : std::int8_t {
  kNoTfa = 2,            // invalid name, or no such TFA directory
  kVolumeNotOpen = 3,    // the volume is not open in this process
  kNoAccess = 5,         // the host refuses access to the TFA
  kNotUsable = 63,       // not a directory, or its index cannot be made
};
enum class MkdevStatus : std::int8_t {
  kExists = 1,  // mkdev: the device directory is there already
};
enum class DeldevStatus : std::int8_t {
  kNoDevice = 1,  // the device directory is not there
  kNotEmpty = 2,  // the device still holds volumes
};
enum class MkvolStatus : std::int8_t {
  kExists = 1,     // the volume directory is there already
  kNoDevice = 2,   // the device directory is not there
  kBadName = 63,   // invalid volume name
};
enum class DelvolStatus : std::int8_t {
  kNotProtected = 1,  // by number: the volume is not open and protected by this process
  kNotEmpty = 6,      // the volume holds elements
  kNoVolume = 7,      // by name: invalid name, or no such volume
};

// Opens the volume `name` on `device` (the devices of opvol, kAnyDevice and
// the mount-point-aware numbers included) in the shared volume table for
// this process: its local number and table slot, both -1 on failure. The
// statuses of opvol (OpvolStatus, and those of open_volume_entry).
[[nodiscard]] Result open_volume(int device, const char* name, int& local, int& slot);

void dirmng_opdev(vurn_packet& pk);          // 3: pk_opt device
void dirmng_opvol(vurn_packet& pk);          // 4: pk_opt device, pk_name volume
void dirmng_opentfa(vurn_packet& pk);        // 28: pk_opt local volume, pk_name TFA
void dirmng_mkdev_deldev(vurn_packet& pk);   // 45, 46: pk_opt DeviceOption, pk_arg device
void dirmng_mkvol(vurn_packet& pk);          // 47: pk_arg device, pk_chan mount-point flag, pk_name
void dirmng_delvol(vurn_packet& pk);         // 48, 49: pk_opt VolumeOption, by number (pk_arg) or name

// The next entry of the data root named {n}.device with n below 32 (digits
// only): its name in `name` (null at the end), its number in `device`. A
// failed read is a host error.
[[nodiscard]] Result dirmng_next_device(DIR* root, int& device, const char*& name);

}  // namespace vurn
