// GET VOLUME TABLE: an entry of the shared volume or TFA table copied into a
// fixed record of the caller (the gateway's function 110, the IL monitor's
// file display, the function-key loader). Byte 0 of the record selects the
// entry; the results replace the record.
//
// VOLUME RECORD (selectors 0 and 1, 22 bytes)
//   0     device number of the volume
//   6-13  volume name, high-bit, at most 8 characters
// TFA RECORD (selector 3, 28 bytes)
//   0-7   name of the text file area, high-bit, at most 8 characters
//   17    number of its volume
// Every other byte of the record is 0 afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace interp::gateway {

enum class VolumeTableSelector : std::uint8_t {
  kVolume = 0,        // the local volume VOL
  kGlobalVolume = 1,  // slot N0 of the shared volume table
  kTfa = 3,           // the text file area TFA
};
inline constexpr std::size_t kVolumeRecordBytes = 22;
inline constexpr std::size_t kTfaRecordBytes = 28;
inline constexpr std::size_t kVolumeNameAt = 6;
inline constexpr std::size_t kTfaVolumeAt = 17;
inline constexpr int kTableNameChars = 8;

// Bytes the record of `selector` takes; 0 for a byte that selects nothing.
std::size_t volume_table_record_bytes(std::uint8_t selector);

// Fills the record whose byte 0 selects, from VOL, N0 or TFA of the user
// page, and returns STATUS: 0, the library's condition (1: no such entry),
// or 253 for a selector without a record or a record shorter than its
// selector's (nothing is then written). Host and library errors are
// run-time errors naming "GET VOLUME TABLE", "GET GLOBAL VOLUME TABLE" or
// "GET TFA TABLE".
int vurn_volume_table(std::span<std::uint8_t> record);

}  // namespace interp::gateway
