// The t630 terminal keyplant runs on: standard input and output, written in
// 7-bit characters. It identifies itself in answer to ESC % and takes the
// download frames of function-key records (vurn/format/pfk_frame.h),
// answering each with ACK, or NAK and an error byte. Every mode change is
// undone before a call returns.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace keyplant {

// A frame the terminal answered with neither ACK nor NAK (or with a NAK
// whose error byte is 0, which would read as success).
inline constexpr int kNoAnswer = 60;

class T630Line {
 public:
  T630Line(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}

  // Writes the characters whole; false when the terminal took them not.
  bool write(std::string_view chars);
  // Pending input is dropped.
  void discard_input();
  // ESC %, answered within 12.7 seconds by a byte whose two low bits are 2.
  // False also when standard input is no terminal.
  bool identify();
  // The frames of the record's entries, each awaiting its answer: 0, the
  // error byte after a NAK, or kNoAnswer. The first failing entry ends the
  // record.
  int send_record(std::span<const std::uint8_t> record);

 private:
  int read_byte();  // -1 when none came

  int in_;
  int out_;
};

}  // namespace keyplant
