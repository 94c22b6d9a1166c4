// System variables: the bytes of the user page as the language reads and
// writes them (opcodes 88 and CE), with the side effects of the few that are
// more than a byte: USER, ORIG and OPER keep their full 16-bit numbers
// outside the page, a pointer-slot byte moves its pointer, KBC polls and
// discards keyboard input, and a new OPER is reported to the user-number
// server.
#pragma once

#include <cstdint>

namespace interp::core {

// The value opcode 88 pushes for byte b: the full USER (55), ORIG (74) and
// OPER (75), the key-waiting test for KBC (108, pending screen output is
// written first), else the byte. Reading USER, ORIG or OPER sets the
// no-range-check flag.
std::int64_t sysvar_read(int b);
// LET byte b := value (opcode CE without its clearing of the no-range-check
// flag). ORIG and OPER take the low 16 bits, every byte the low 8 bits; a
// pointer-slot byte moves its pointer or raises error 22; KBC := 0 discards
// type-ahead and pending input.
void il_let_sysvar(int b, std::int64_t value);

}  // namespace interp::core
