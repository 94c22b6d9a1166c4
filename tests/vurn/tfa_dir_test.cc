/*
 * Encodes a header whose fields hold distinct byte patterns, checks chosen bytes against fixed
 * offsets and little-endian order, then decodes the same bytes and compares every field.
 */
#include "vurn/text/tfa_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

namespace {

TEST(TfadirHeader, FieldsSitAtTheirOffsetsLittleEndianAndReadBack) {
  vurn::tfadir_header h;
  h.block_count = 0x0102;
  for (int i = 0; i < vurn::kTfadirChains; ++i) h.chain_heads[i] = static_cast<std::uint16_t>(0x1000 + i);
  h.free_head = 0xBEEF;
  h.timestamp = 0x11223344;
  std::array<std::byte, vurn::kTfadirHeaderSize> bytes{};
  h.encode(bytes);

  auto at = [&](std::size_t i) { return std::to_integer<int>(bytes[i]); };
  EXPECT_EQ(at(0), 0x02);
  EXPECT_EQ(at(1), 0x01);
  EXPECT_EQ(at(2), 0x00);   // chain 0
  EXPECT_EQ(at(3), 0x10);
  // Chain heads start at byte 2 and take two bytes each, so chain 22 begins at 2 + 2 * 22 = 46;
  // its value 0x1016 has the low byte 22.
  EXPECT_EQ(at(46), 22);    // chain 22, the last
  EXPECT_EQ(at(48), 0xEF);  // free list head
  EXPECT_EQ(at(49), 0xBE);
  EXPECT_EQ(at(50), 0x44);  // timestamp
  EXPECT_EQ(at(53), 0x11);

  const vurn::tfadir_header back = vurn::tfadir_header::decode(bytes);
  EXPECT_EQ(back.block_count, h.block_count);
  EXPECT_EQ(back.chain_heads, h.chain_heads);
  EXPECT_EQ(back.free_head, h.free_head);
  EXPECT_EQ(back.timestamp, h.timestamp);
}

}  // namespace
