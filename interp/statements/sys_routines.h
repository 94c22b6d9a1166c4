// Helpers of the system routines that other parts call: the nested call of
// the error display program, the hex dump and the error of a routine whose
// owner is not built.
#pragma once

#include <cstdint>
#include <string>

namespace interp::core {

// Runs system program 248 of library 0 as a subroutine of native code (the
// error display); il_nested_call's result.
int sys_call_errprog();
// -200: the text lines of kind LANG + 21 from the file of mode N0 (file 0
// or F1), shown line by line; STATUS 0, or 1 after the error display
// (F0 128: a bad mode, 'R': no such line) while F0 is changed.
void sys_show_text();
// Shows the text line in R (graphic: '!' codes as plain characters).
void show_text_line(bool graphic);
// count bytes as lines of 16: the address under format (then += 16 a
// line), "%02X " a byte with one more blank after every fourth, and the
// printable characters behind ("    " wide, " " narrow). A last line of
// fewer than 16 bytes has no characters.
std::string hex_dump(const std::uint8_t* bytes, unsigned address, const char* format, bool wide, int count);

// Run-time error 64 "System routine %d is not available" for the system
// routine being dispatched: what a routine whose owner is not built does.
[[noreturn]] void sys_routine_missing();
// What follows the SAKS function of -76 by its status r: 0 nothing; 1..127
// STATUS := r; 128 and above saks_error. For every non-zero r, ESC := 0 and
// the ESCAPE path, which then restarts at program 0.
void sys_saks_status(int r);

// The alternate terminal (ports 4 and 5) on the device at path, opened
// read-write: 0, or 1 when there is no path or it cannot be opened. Ports 4
// and 5 first go back to the user terminal's descriptors, closing one of
// their own.
int assign_device_fds(const char* path);

}  // namespace interp::core
