// One call of a hook server: the interpreter has sent op 4 and now serves
// the server's requests on the caller's machine state until op 5.
//
//   op  request                       data after it   answer
//    6  read numeric register i       -               value reply (24)
//    7  write numeric register i      8-byte value    frame
//    8  read buffer i                 -               frame, 256 bytes
//    9  write buffer i                256 bytes       frame
//   10  read alpha register i         -               frame, its length
//   11  write alpha register i        its length      frame
//   12  read at buffer pointer i      -               frame, length bytes
//   13  write at buffer pointer i     length bytes    frame
//   14  read system variable i        -               value reply (24)
//   15  write system variable i       8-byte value    frame
//   other ops are passed over without an answer.
//
// Indexes: numeric 0-63 N0-N63, 64 REM, 65 REC; buffers 0-8 R W X Y Z S T
// U V (the buffer's page, or where its current pointer points); alpha
// 0 KEY 20, 1 DATE 20, 2 A 80, 3 A1 40, 4 A2 20, 5 B 80, 6 B1 40, 7 B2 20,
// 8 C 80, 9 C1 40, 10 C2 20, 11 D 80, 12 D1 40, 13 D2 20, 14 E 80,
// 15 E1 40, 16 E2 20 (the transfer length; a longer one runs on into the
// registers behind, inside the user page); system variables: the user-page
// bytes, with USER, ORIG, OPER and KBC as the language reads and writes
// them.
//
// The stream stays in step whatever the server asks: a read is always
// answered with the size it promises (zeros where nothing is), a write's
// data is always consumed, and nothing outside the machine's state changes:
// an index beyond the tables reads zeros and writes nothing (an unknown
// alpha index moves the frame's length), a pointer transfer moves at most
// the bytes from the pointer to the end of the machine's memory, a
// system-variable write that would move a pointer outside the partition is
// not made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace interp::hooks {

// The pipe pair of one server, or any byte stream in its place.
class HookStream {
 public:
  virtual ~HookStream() = default;
  // All of `to`; false when the stream ended or failed first.
  virtual bool read(std::span<std::uint8_t> to) = 0;
  // All of `from`; false when the stream failed.
  virtual bool write(std::span<const std::uint8_t> from) = 0;
};

enum class CallEnd : std::uint8_t {
  kEnded,  // op 5
  kGone,   // the stream ended or failed
};

// Serves requests from stream until op 5 or until the stream fails.
CallEnd serve_call(HookStream& stream);

}  // namespace interp::hooks
