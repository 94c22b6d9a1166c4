// What the interpreter takes from the replies of the administrator and the
// line programs, and the one variable-length part of a request (a read's
// terminator list). Every length here comes from another program: nothing
// is copied beyond the reply's own bytes or the room of the place it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "interp/comm/comm_format.h"

namespace interp::comm {

// A line program's reply; bytes it did not send read as 0.
struct LineReply {
  std::uint8_t echo = 0;
  std::uint8_t result = 0;
  std::uint8_t length = 0;
  std::uint8_t count = 0;  // a read's terminator, a control reply's count
  std::uint8_t data[kLineDataBytes] = {};
};

// The reply from its received text bytes (any number of them).
LineReply decode_line_reply(std::span<const std::uint8_t> text);

// The administrator's reply from the bytes read (fewer than 264: the rest 0).
comm_admin_reply decode_admin_reply(std::span<const std::uint8_t> bytes);

// A read's data into buffer: the reply's length, at most the buffer's room.
// The bytes copied.
std::size_t copy_read_data(const LineReply& reply, std::span<std::uint8_t> buffer);

// Where a control reply leaves the R and Z buffers' current pointers: an
// offset from the buffer's start, or -1 to leave the pointer alone.
struct ControlEffect {
  int r_pointer = -1;
  int z_pointer = -1;
};

// What the reply to control function `function` of a line of type
// `line_type` brings into R and Z:
//   type 1, functions 0-2, result 0: the data (its length) into R, R's
//     pointer on its last byte (on the start when there is none);
//   type 2, functions 2 and 9-11: with a count c (not 0), c + 1 bytes into
//     Z and Z's pointer at c; functions 9-11 with the result '4' also set
//     R's pointer at the reply's length.
ControlEffect apply_control_reply(int line_type, int function, const LineReply& reply,
                                  std::span<std::uint8_t, kLineDataBytes> r,
                                  std::span<std::uint8_t, kLineDataBytes> z);

// The terminator list for a read message: the bytes of `list` up to and
// including its 255, at most kLineDataBytes of them (a longer list is cut
// and ends with 255). `list` must hold a 255 or at least kLineDataBytes
// bytes. The bytes written to `out`.
std::size_t terminator_list_bytes(const std::uint8_t* list, std::span<std::uint8_t, kLineDataBytes> out);

}  // namespace interp::comm
