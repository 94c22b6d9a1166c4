// Text channels of one process: 256 channel numbers mapped onto 20 slots,
// each slot one open text document, host file or named pipe. In-process only.
#pragma once

#include <array>
#include <cstdint>

namespace vurn {

inline constexpr int kTextSlots = 20;
inline constexpr int kTextChannels = 256;
inline constexpr std::uint8_t kTextChannelClosed = 255;

// Special TFA numbers of the text commands.
inline constexpr int kTfaHostFile = 252;       // host file or pipe as it is
inline constexpr int kTfaHostConverted = 253;  // host file or pipe, 7-bit converted
inline constexpr int kTfaRefused = 254;

// Read-ahead of a pipe open for reading: first unread and last valid index,
// both 0xFFFF while it is empty.
struct PipeReadAhead {
  std::uint16_t first = 0xFFFF;
  std::uint16_t last = 0xFFFF;
  std::array<std::uint8_t, 256> data{};
  bool empty() const { return last == 0xFFFF || first > last; }
  std::uint16_t held() const { return empty() ? 0 : static_cast<std::uint16_t>(last - first + 1); }
};

struct txtchan_slot {
  std::int16_t fd = -1;             // -1: the slot is free
  std::int64_t position = 0;        // byte position of the next transfer
  std::uint16_t converted = 0;      // 1: 7-bit converted text
  std::uint16_t type = 0;           // text file type; host files: 1 pipe or device, 0 regular
  std::uint16_t mode = 0;           // 0 read, 1 write
  char name[22] = {};               // document name; empty for host files
  std::uint16_t tfa = 0;            // TFA number, or kTfaHostFile / kTfaHostConverted
  std::uint16_t block_mode = 0;     // non-zero: 1024-byte blocks
  bool read_ahead_on = false;       // a pipe open for reading
  PipeReadAhead read_ahead;

  bool host_file() const { return tfa == kTfaHostFile || tfa == kTfaHostConverted; }
  bool pipe() const { return host_file() && type != 0; }
};

struct TextChannels {
  std::array<txtchan_slot, kTextSlots> slot{};
  std::array<std::uint8_t, kTextChannels> map = filled_map();

  static constexpr std::array<std::uint8_t, kTextChannels> filled_map() {
    std::array<std::uint8_t, kTextChannels> m{};
    for (auto& b : m) b = kTextChannelClosed;
    return m;
  }
};

}  // namespace vurn
