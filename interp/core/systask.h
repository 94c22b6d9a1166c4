// SYSTASK's services that other system routines use: the parameter-field
// rule, raw key input and output on the current port, and the raw mode that
// a raw read leaves on a port.
#pragma once

#include <cstdint>

namespace interp::core {

// Address of the parameter field n: the pointer slot at user page byte n
// (offset in page, page number). n must be below 126, outside 45..67, and
// even or odd in 29..39; any other n raises run-time error 35.
std::uint8_t* param_address(int n);

// Reads keys from the current port into buffer under the option bits; 0, or
// 22 on a read time-out (time-out in tenths of a second, with option 0x20).
int raw_input(std::uint8_t* buffer, int count, int options, int timeout);

// Leaves the raw mode that raw_input set on port, if any.
void term_restore_mode(int port);

}  // namespace interp::core
