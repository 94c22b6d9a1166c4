// The index file ".tfa.dir" of a text file area: its 54-byte header, and the
// writing of a fresh one into an index file that is new or too short.
//
// OFFSET SIZE MEANING (little-endian)
//      0    2 block count: 128-byte blocks in the file, block 0 included
//      2   46 23 chain heads, u16 each: first block of hash chain 0-22 (0 empty)
//     48    2 head of the free-block list (0 none)
//     50    4 TFA timestamp
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vurn {

// Frozen: stored in every text file area.
inline constexpr char kTfadirFileName[] = ".tfa.dir";
inline constexpr std::size_t kTfadirHeaderSize = 54;
inline constexpr int kTfadirChains = 23;
inline constexpr std::size_t kTfadirBlockSize = 128;

struct tfadir_header {
  std::uint16_t block_count = 1;  // a fresh index holds only the header block
  std::array<std::uint16_t, kTfadirChains> chain_heads{};
  std::uint16_t free_head = 0;
  std::uint32_t timestamp = 0;

  void encode(std::span<std::byte, kTfadirHeaderSize> out) const;
  static tfadir_header decode(std::span<const std::byte, kTfadirHeaderSize> in);
};

// Writes a fresh header at byte 0 of the open index file. 0, or the errno of
// the failed write (a short write is ENOSPC).
[[nodiscard]] int tfadir_write_fresh_header(int fd);

}  // namespace vurn
