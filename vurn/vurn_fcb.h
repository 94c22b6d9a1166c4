// One channel of the channel table: what the engine knows about the element,
// device or volume directory open on a file number 0-31. In-process only.
#pragma once

#include <dirent.h>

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
  std::uint8_t flags = 0;              // bit 7 no-hash, 6 fixed records, 5 bad file, 4 bad geometry
  std::int16_t hash_tracks = 0;
  std::uint16_t tracks = 0;
  std::uint8_t index_sectors = 0;
  std::uint8_t entry_len = 0;
  std::uint8_t key_len = 0;
  std::int16_t entries_per_track = 0;
  std::uint16_t index_bytes = 0;
  std::int16_t record_len = 0;
  std::uint8_t protected_flag = 0;     // 1 while this process protects the file
};

}  // namespace vurn
