// Random bytes and lengths as the replies of the communications
// administrator and of a line program: what the interpreter takes from them
// never lands outside the caller's read buffer or the R and Z buffers, and
// a read copies no more than the reply's length or the buffer's room.
//
// Input: byte 0 the line type, byte 1 the control function, byte 2 the room
// of the read buffer (0: 256), then the reply's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "interp/comm/comm_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace interp::comm;
  if (size < 3) return 0;
  const int line_type = data[0] % 4;
  const int function = data[1] % 24;
  const std::size_t room = data[2] == 0 ? 256 : data[2];
  const std::span<const std::uint8_t> reply_bytes(data + 3, size - 3);

  (void)decode_admin_reply(reply_bytes);
  const LineReply reply = decode_line_reply(reply_bytes);

  // Buffers of exactly their size, so that a byte beyond them is caught.
  std::vector<std::uint8_t> buffer(room);
  const std::size_t copied = copy_read_data(reply, buffer);
  if (copied > room || copied > reply.length) std::abort();

  std::vector<std::uint8_t> r(kLineDataBytes), z(kLineDataBytes);
  const ControlEffect effect =
      apply_control_reply(line_type, function, reply, std::span<std::uint8_t, kLineDataBytes>(r.data(), kLineDataBytes),
                          std::span<std::uint8_t, kLineDataBytes>(z.data(), kLineDataBytes));
  if (effect.r_pointer >= kLineDataBytes || effect.z_pointer >= kLineDataBytes) std::abort();

  // The reply's bytes as a terminator list of exactly their length, ended
  // with 255 as the statements' operands are.
  std::vector<std::uint8_t> list(reply_bytes.begin(), reply_bytes.end());
  list.push_back(kListEnd);
  std::vector<std::uint8_t> out(kLineDataBytes);
  const std::size_t n = terminator_list_bytes(list.data(), std::span<std::uint8_t, kLineDataBytes>(out.data(), kLineDataBytes));
  if (n == 0 || n > kLineDataBytes || out[n - 1] != kListEnd) std::abort();
  return 0;
}
