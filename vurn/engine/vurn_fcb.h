// One channel of the channel table: what the engine knows about the element,
// device or volume directory open on a file number 0-31. In-process only.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>

namespace vurn {

inline constexpr int kFcbChannels = 32;

// Channel types (the element types 1-6 plus the two directory kinds).
enum class FcbType : std::uint8_t {
  kNone = 0,
  kResident = 1,
  kData = 2,
  kTfaDir = 3,
  kLibrary = 4,
  kDirectory = 5,
  kWork = 6,
  kDeviceDir = 10,
  kVolumeDir = 11,
};

// Bits of vurn_fcb::flags.
inline constexpr std::uint8_t kFcbNoHash = 0x80;        // records not placed by the key hash
inline constexpr std::uint8_t kFcbFixedRecords = 0x40;  // directories, the library index
inline constexpr std::uint8_t kFcbBadFile = 0x20;       // VURN error 7 on every record command
inline constexpr std::uint8_t kFcbBadGeometry = 0x10;   // VURN error 3 on every record command

struct vurn_fcb {
  std::uint16_t in_use = 0;            // 1 while the channel is open
  std::int16_t fd = -1;                // host descriptor, shared by channels on one file
  DIR* dir_stream = nullptr;           // device and volume directory channels only
  FcbType type = FcbType::kNone;
  std::uint8_t device = 0;
  std::uint8_t volume = 0;             // local volume number
  std::uint8_t tfa = 0;                // TFA number of a TFA directory channel
  char name[9] = {};                   // element name in host form
  std::uint8_t validate = 0;           // 1 until the first record command checked the file
  std::uint8_t flags = 0;              // kFcb* bits
  std::int16_t hash_tracks = 0;
  std::uint16_t tracks = 0;
  std::uint8_t index_sectors = 0;
  std::uint8_t entry_len = 0;
  std::uint8_t key_len = 0;
  std::int16_t entries_per_track = 0;
  std::uint16_t index_bytes = 0;
  std::int16_t record_len = 0;
  std::uint8_t protected_flag = 0;     // 1 while this process protects the file through fd

  // Identity of the host file of an element channel (0/0 for directory
  // streams): a second open of the same file in this process takes this
  // channel's descriptor instead of opening another (chan_share.h).
  dev_t host_dev = 0;
  ino_t host_ino = 0;
};

// While the release-terminal engine re-opens the channels of a program it
// handed to a child, each open notes the descriptor the channel had before:
// channels still holding that number are moved to the new descriptor.
struct ReopenMode {
  bool on = false;
  int old_fd = -1;
};

}  // namespace vurn
