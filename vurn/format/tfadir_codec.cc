/*
 * Converts the header and blocks of a text file area's index between their stored bytes and
 * values, and builds or reads the high-bit names inside entries. Integers are stored little-endian
 * at the offsets of the format header, while names and digits are copied byte for byte. Decoding
 * validates nothing: links and flags come back as stored.
 */
#include "vurn/format/tfadir_codec.h"

#include <algorithm>
#include <cstring>

#include "vurn/format/coding.h"

namespace vurn {

// Writes the field bytes only and does not clear the buffer first.
void tfadir_header::encode(std::span<std::byte, kTfadirHeaderSize> out) const {
  store_le16(out.data(), block_count);
  for (int i = 0; i < kTfadirChains; ++i) store_le16(out.data() + kTfadirChainOffset + 2 * i, chain_heads[i]);
  store_le16(out.data() + kTfadirFreeOffset, free_head);
  store_le32(out.data() + kTfadirTimeOffset, timestamp);
}

tfadir_header tfadir_header::decode(std::span<const std::byte, kTfadirHeaderSize> in) {
  tfadir_header h;
  h.block_count = load_le16(in.data());
  for (int i = 0; i < kTfadirChains; ++i) h.chain_heads[i] = load_le16(in.data() + kTfadirChainOffset + 2 * i);
  h.free_head = load_le16(in.data() + kTfadirFreeOffset);
  h.timestamp = load_le32(in.data() + kTfadirTimeOffset);
  return h;
}

void tfadir_entry::name_cstr(char (&out)[kTfadirNameSize + 1]) const {
  std::size_t n = 0;
  for (; n < kTfadirNameSize; ++n) {
    const std::uint8_t c = name[n];
    // A 0 byte ends the name without being copied, so a never-used entry gives "".
    if (c == 0) break;
    out[n] = static_cast<char>(c & 0x7F);
    // A byte with bit 7 clear is the last character: it is kept, and n moves past it so that the
    // terminator lands behind it. If none comes, the loop stops at 20, the final place in out.
    if ((c & 0x80) == 0) {
      ++n;
      break;
    }
  }
  out[n] = '\0';
}

void tfadir_block::encode(std::span<std::byte, kTfadirBlockSize> out) const {
  // Cleared first so that any byte no field covers is written as 0, not as leftover buffer
  // content.
  std::memset(out.data(), 0, out.size());
  store_le16(out.data(), next);
  store_le16(out.data() + 2, prev);
  for (int i = 0; i < kTfadirEntriesPerBlock; ++i) {
    std::byte* p = out.data() + kTfadirEntriesOffset + static_cast<std::size_t>(i) * kTfadirEntrySize;
    const tfadir_entry& e = entries[static_cast<std::size_t>(i)];
    std::memcpy(p, e.name.data(), kTfadirNameSize);
    // Three characters without a terminator.
    std::memcpy(p + kTfadirDigitsOffset, e.digits.data(), 3);
    store_u8(p + kTfadirTypeOffset, e.type);
    store_le32(p + kTfadirEntryTimeOffset, e.timestamp);
    store_u8(p + kTfadirFlagsOffset, e.flags);
  }
}

tfadir_block tfadir_block::decode(std::span<const std::byte, kTfadirBlockSize> in) {
  tfadir_block b;
  b.next = load_le16(in.data());
  b.prev = load_le16(in.data() + 2);
  for (int i = 0; i < kTfadirEntriesPerBlock; ++i) {
    const std::byte* p = in.data() + kTfadirEntriesOffset + static_cast<std::size_t>(i) * kTfadirEntrySize;
    tfadir_entry& e = b.entries[static_cast<std::size_t>(i)];
    std::memcpy(e.name.data(), p, kTfadirNameSize);
    std::memcpy(e.digits.data(), p + kTfadirDigitsOffset, 3);
    e.type = load_u8(p + kTfadirTypeOffset);
    e.timestamp = load_le32(p + kTfadirEntryTimeOffset);
    e.flags = load_u8(p + kTfadirFlagsOffset);
  }
  return b;
}

// Digits, timestamp and flags keep their zero defaults, so the entry is neither numbered nor
// deleted. An empty name leaves name[0] at 0, and the entry then reads as never used.
tfadir_entry tfadir_make_entry(std::string_view name, std::uint8_t type) {
  tfadir_entry e;
  const std::string_view n = name.substr(0, std::min(name.size(), kTfadirNameSize));
  for (std::size_t i = 0; i < n.size(); ++i)
    e.name[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(n[i]) | 0x80);
  // Clearing bit 7 marks the last character: "AB" is stored as C1 42. The test keeps size() - 1
  // from wrapping on an empty name.
  if (!n.empty()) e.name[n.size() - 1] &= 0x7F;
  e.type = type;
  return e;
}

}  // namespace vurn
