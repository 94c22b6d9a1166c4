/*
 * Turns the index header into its fixed 54-byte image and back, and writes a default header at the
 * start of a file. Fields are laid down byte by byte, so the image does not depend on the host's
 * byte order or struct padding. Encoding and decoding share the same offsets and must change
 * together.
 */
#include "vurn/tfa_dir.h"

#include <unistd.h>

#include <cerrno>

namespace vurn {
namespace {

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void put_u16(std::byte* p, std::uint16_t v) {
  p[0] = static_cast<std::byte>(v & 0xFF);
  p[1] = static_cast<std::byte>(v >> 8);
}

void put_u32(std::byte* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

std::uint16_t get_u16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    (std::to_integer<unsigned>(p[1]) << 8));
}

std::uint32_t get_u32(const std::byte* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

constexpr std::size_t kChainOffset = 2;
constexpr std::size_t kFreeOffset = 48;
constexpr std::size_t kTimeOffset = 50;
// 23 two-byte chain heads fill bytes 2 to 47. Another number of chains stops the build here
// instead of silently moving the fields behind them.
static_assert(kChainOffset + 2 * kTfadirChains == kFreeOffset);
static_assert(kTimeOffset + 4 == kTfadirHeaderSize);

}  // namespace

void tfadir_header::encode(std::span<std::byte, kTfadirHeaderSize> out) const {
  put_u16(out.data(), block_count);
  for (int i = 0; i < kTfadirChains; ++i) put_u16(out.data() + kChainOffset + 2 * i, chain_heads[i]);
  put_u16(out.data() + kFreeOffset, free_head);
  put_u32(out.data() + kTimeOffset, timestamp);
}

tfadir_header tfadir_header::decode(std::span<const std::byte, kTfadirHeaderSize> in) {
  tfadir_header h;
  h.block_count = get_u16(in.data());
  for (int i = 0; i < kTfadirChains; ++i) h.chain_heads[i] = get_u16(in.data() + kChainOffset + 2 * i);
  h.free_head = get_u16(in.data() + kFreeOffset);
  h.timestamp = get_u32(in.data() + kTimeOffset);
  return h;
}

// Returns 0 or an errno value. A short write goes on at offset done, and an interrupted one is
// repeated from there.
int tfadir_write_fresh_header(int fd) {
  std::array<std::byte, kTfadirHeaderSize> bytes{};
  tfadir_header{}.encode(bytes);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no errno to report: without this exit the loop could spin forever.
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace vurn
