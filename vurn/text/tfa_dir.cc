#include "vurn/text/tfa_dir.h"

#include <unistd.h>

#include <cerrno>

#include "vurn/format/coding.h"
#include "vurn/host/sys_io.h"

namespace vurn {
namespace {

constexpr std::size_t kChainOffset = 2;
constexpr std::size_t kFreeOffset = 48;
constexpr std::size_t kTimeOffset = 50;
static_assert(kChainOffset + 2 * kTfadirChains == kFreeOffset);
static_assert(kTimeOffset + 4 == kTfadirHeaderSize);

}  // namespace

void tfadir_header::encode(std::span<std::byte, kTfadirHeaderSize> out) const {
  store_le16(out.data(), block_count);
  for (int i = 0; i < kTfadirChains; ++i) store_le16(out.data() + kChainOffset + 2 * i, chain_heads[i]);
  store_le16(out.data() + kFreeOffset, free_head);
  store_le32(out.data() + kTimeOffset, timestamp);
}

tfadir_header tfadir_header::decode(std::span<const std::byte, kTfadirHeaderSize> in) {
  tfadir_header h;
  h.block_count = load_le16(in.data());
  for (int i = 0; i < kTfadirChains; ++i) h.chain_heads[i] = load_le16(in.data() + kChainOffset + 2 * i);
  h.free_head = load_le16(in.data() + kFreeOffset);
  h.timestamp = load_le32(in.data() + kTimeOffset);
  return h;
}

int tfadir_write_fresh_header(int fd) {
  std::array<std::byte, kTfadirHeaderSize> bytes{};
  tfadir_header{}.encode(bytes);
  if (!sys_seek(fd, 0)) return errno;
  return sys_write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
}

}  // namespace vurn
