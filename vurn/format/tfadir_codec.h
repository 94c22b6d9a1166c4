// The header, blocks and entries of a text file area's index ".tfa.dir"
// (tfadir_format.h) as values, with their encoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vurn/format/tfadir_format.h"

namespace vurn {

struct tfadir_header {
  std::uint16_t block_count = 1;  // a fresh index holds only the header block
  std::array<std::uint16_t, kTfadirChains> chain_heads{};
  std::uint16_t free_head = 0;
  std::uint32_t timestamp = 0;

  void encode(std::span<std::byte, kTfadirHeaderSize> out) const;
  static tfadir_header decode(std::span<const std::byte, kTfadirHeaderSize> in);
};

struct tfadir_entry {
  std::array<std::uint8_t, kTfadirNameSize> name{};  // high-bit
  std::array<char, 3> digits{};                      // digits[0] == 0: not numbered
  std::uint8_t type = 0;
  std::uint32_t timestamp = 0;
  std::uint8_t flags = 0;

  bool never_used() const { return name[0] == 0; }
  bool deleted() const { return (flags & kTfadirDeleted) != 0; }
  bool live() const { return !never_used() && !deleted(); }
  bool numbered() const { return digits[0] != 0; }
  // The name as a C string (bit 7 cleared, at most 20 characters).
  void name_cstr(char (&out)[kTfadirNameSize + 1]) const;
};

struct tfadir_block {
  std::uint16_t next = 0;
  std::uint16_t prev = 0;
  std::array<tfadir_entry, kTfadirEntriesPerBlock> entries{};

  void encode(std::span<std::byte, kTfadirBlockSize> out) const;
  static tfadir_block decode(std::span<const std::byte, kTfadirBlockSize> in);
};

// The entry for a name: the name cut to 20 characters in high-bit form.
tfadir_entry tfadir_make_entry(std::string_view name, std::uint8_t type);

}  // namespace vurn
