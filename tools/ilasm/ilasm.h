// The IL assembler: a readable text form of IL programs, one
// instruction a line, assembled into 256-byte segments with the opcode table
// of the interpreter.
//
// Text form:
//   ; comment                      (to the end of the line, outside strings)
//   .library NAME [NUMBER]         starts a library
//   .program NUMBER [NAME]         starts a program of the current library
//   .segment N                     the following code goes to segment N
//   label:                         a branch target (may precede an instruction)
//   MNEMONIC operand, operand ...  an instruction: the table's mnemonic
//   .byte 0x8A, 12, 'A'            raw bytes
//
// Operands by kind: numbers are decimal, 0x hex or 'c'; a branch operand is a
// label (the long form is chosen when the target lies in another segment or
// the short form would point at the operand itself); an address mode is a
// buffer or alpha register name (R, Z, .., V, DATE, KEY, A .. E2, WORK), with
// "[]" for an index from the stack, or "text" (an inline literal) or #n (an
// inline number of the field width); a width is the field length in bytes
// (1-8); a picture is [-]digits.decimals; a WHEN kind is ESCAPE, CANCEL or
// ERROR; a system variable or pointer slot may be given by its name (RP,
// STATUS, ...); ON GO TO takes a list of labels; TFCOMMAND, OPENSCOM and
// OPENDCOM take the sub-operation's name, then its operands. After .NEXT the
// code continues in the next segment.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ilasm {

using SegmentCode = std::array<std::uint8_t, 256>;

struct Program {
  int number = 0;
  std::string name;
  std::vector<SegmentCode> segments;
  // label -> (segment, offset)
  std::map<std::string, std::pair<int, int>> labels;
};

struct Library {
  std::string name;
  int number = -1;  // -1: not given
  std::vector<Program> programs;
};

struct Assembly {
  std::vector<Library> libraries;
  std::string error;  // "line N: message"; empty on success
  bool ok() const { return error.empty(); }
};

Assembly assemble(std::string_view text);

}  // namespace ilasm
