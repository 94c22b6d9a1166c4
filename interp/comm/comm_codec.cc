/*
 * Turns the bytes received from the administrator and the line programs into records, then moves
 * the data they carry into the caller's buffers. A line reply passes first through
 * decode_line_reply, and the record it yields feeds copy_read_data after a read or
 * apply_control_reply after a control call. terminator_list_bytes works the other way and fills
 * the data part of a read request. The functions share no state and hand back lengths or offsets,
 * so moving the buffer pointers is left to the caller.
 */
#include "interp/comm/comm_codec.h"

#include <algorithm>
#include <cstring>

namespace interp::comm {

namespace {

constexpr int kFirstDataFunction = 9;  // 9-11: the R buffer's data goes out
constexpr int kLastDataFunction = 11;
constexpr int kAsyncCountFunction = 2;
constexpr int kLastReplyToR = 2;       // bisynchronous functions 0-2
constexpr std::uint8_t kRPointerResult = '4';

}  // namespace

// Seven text bytes fill the four header fields and three data bytes; two bytes set only echo and
// result.
LineReply decode_line_reply(std::span<const std::uint8_t> text) {
  LineReply reply;
  std::uint8_t* const fields[kLineHeaderBytes] = {&reply.echo, &reply.result, &reply.length, &reply.count};
  for (std::size_t i = 0; i < kLineHeaderBytes && i < text.size(); ++i) *fields[i] = text[i];
  if (text.size() > kLineHeaderBytes) {
    const std::size_t n = std::min<std::size_t>(text.size() - kLineHeaderBytes, kLineDataBytes);
    std::memcpy(reply.data, text.data() + kLineHeaderBytes, n);
  }
  return reply;
}

comm_admin_reply decode_admin_reply(std::span<const std::uint8_t> bytes) {
  comm_admin_reply reply{};
  std::memcpy(&reply, bytes.data(), std::min(bytes.size(), sizeof reply));
  return reply;
}

std::size_t copy_read_data(const LineReply& reply, std::span<std::uint8_t> buffer) {
  const std::size_t n = std::min<std::size_t>(reply.length, buffer.size());
  std::memcpy(buffer.data(), reply.data, n);
  return n;
}

ControlEffect apply_control_reply(int line_type, int function, const LineReply& reply,
                                  std::span<std::uint8_t, kLineDataBytes> r,
                                  std::span<std::uint8_t, kLineDataBytes> z) {
  ControlEffect effect;
  if (line_type == 1) {
    if (function < 0 || function > kLastReplyToR || reply.result != 0) return effect;
    // The length is a byte, so at most 255 bytes go into the 256 of R.
    std::memcpy(r.data(), reply.data, reply.length);
    // On the last byte of the data; with none the pointer stays on the
    // buffer rather than before it.
    effect.r_pointer = reply.length > 0 ? reply.length - 1 : 0;
    return effect;
  }
  if (line_type != 2) return effect;
  const bool data_function = function >= kFirstDataFunction && function <= kLastDataFunction;
  if (function != kAsyncCountFunction && !data_function) return effect;
  if (reply.count != 0) {
    // The count is a byte: count + 1 is at most the 256 bytes of Z.
    std::memcpy(z.data(), reply.data, static_cast<std::size_t>(reply.count) + 1);
    effect.z_pointer = reply.count;
  }
  // Only the pointer moves here: R's bytes stay as they are for an asynchronous line.
  if (data_function && reply.result == kRPointerResult) effect.r_pointer = reply.length;
  return effect;
}

std::size_t terminator_list_bytes(const std::uint8_t* list, std::span<std::uint8_t, kLineDataBytes> out) {
  std::size_t n = 0;
  // The last place is held back for the closing 255: a list with none in its first 255 bytes gives
  // those 255 and the added one, 256 in all.
  while (n < out.size() - 1 && list[n] != kListEnd) {
    out[n] = list[n];
    ++n;
  }
  out[n++] = kListEnd;
  return n;
}

}  // namespace interp::comm
