// The IL lister: IL code back into MOKAL statement text.
//
// The lister walks the code with the encoding the interpreter executes.
// Expression opcodes push the texts of their operands on a small operand
// stack; statement opcodes pop them and write the statement. In full mode
// every statement becomes one numbered line ("%6d " with segment * 1000 +
// byte offset) written through `print`; in single mode one statement is
// listed into the line buffer and the listing stops (the IL monitor's view
// of the instruction at the program counter).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace interp::monitor {

using SegmentCode = std::array<std::uint8_t, 256>;

struct Lister {
  SegmentCode code{};      // the segment being listed
  int pos = 0;             // byte offset of the next opcode in `code`
  int segment = 0;         // its segment number
  int segments_left = 1;   // the current one included
  int program = 0;         // for the END line
  bool single = false;     // one statement into `line`, nothing printed
  std::string line;        // the line buffer
  // Full mode: the next segment's code; false when it cannot be loaded.
  std::function<bool(int segment, SegmentCode& code)> load;
  // Full mode: where the listing lines go.
  std::function<void(std::string_view text)> print;
};

enum class ListEnd {
  kEnd,         // a 0 byte, the end of the last segment, or one statement done
  kCutShort,    // a 0 byte ended the listing with code (or segments) after it
  kUnknown,     // an unknown opcode or sub-code ended the listing
  kLoadFailed,  // the next segment could not be loaded
};

ListEnd dec_list(Lister& l);

}  // namespace interp::monitor
