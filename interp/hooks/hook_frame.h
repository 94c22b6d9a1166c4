// The frames between the interpreter and a hook server, on two pipes.
//
// Frame (16 bytes):
//   OFFSET SIZE MEANING
//     0     1   op
//     1     1   index (of the register, buffer or system variable), or the
//               detail code of op 1
//     2     2   length, high byte first (ops 12 and 13)
//     4    12   zero in the frames the interpreter builds
// Some ops are followed by data; answers that carry a value are 24 bytes:
// a frame with bytes 0 and 1 zero, then the 64-bit value, little-endian as
// the register holds it.
//
// Interpreter to server: 2 shutdown, 3 close, 4 call.
// Server to interpreter: 0 started, 1 cannot start, 5 end of call, and the
// requests 6-15 of a call (hook_call.h).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace interp::hooks {

inline constexpr std::size_t kFrameBytes = 16;
inline constexpr std::size_t kValueBytes = 8;
inline constexpr std::size_t kValueReplyBytes = kFrameBytes + kValueBytes;
static_assert(kValueReplyBytes == 24);
// The value travels as the register holds it: little-endian.
static_assert(std::endian::native == std::endian::little);

inline constexpr std::size_t kOpAt = 0;
inline constexpr std::size_t kIndexAt = 1;
inline constexpr std::size_t kLengthAt = 2;

using Frame = std::array<std::uint8_t, kFrameBytes>;

enum Op : std::uint8_t {
  kOpStarted = 0,
  kOpCannotStart = 1,
  kOpShutdown = 2,
  kOpClose = 3,
  kOpCall = 4,
  kOpEndCall = 5,
  kOpReadNumber = 6,
  kOpWriteNumber = 7,
  kOpReadBuffer = 8,
  kOpWriteBuffer = 9,
  kOpReadAlpha = 10,
  kOpWriteAlpha = 11,
  kOpReadAtPointer = 12,
  kOpWriteAtPointer = 13,
  kOpReadSysvar = 14,
  kOpWriteSysvar = 15,
};

inline Frame make_frame(std::uint8_t op, std::uint8_t index = 0, std::uint16_t length = 0) {
  Frame f{};
  f[kOpAt] = op;
  f[kIndexAt] = index;
  f[kLengthAt] = static_cast<std::uint8_t>(length >> 8);
  f[kLengthAt + 1] = static_cast<std::uint8_t>(length & 0xFF);
  return f;
}

inline std::uint16_t frame_length(const Frame& f) {
  return static_cast<std::uint16_t>(f[kLengthAt] << 8 | f[kLengthAt + 1]);
}

}  // namespace interp::hooks
