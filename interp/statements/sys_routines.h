// The system routine dispatcher and the helpers of the system routines that
// other parts call: the nested call of the error display program, the hex
// dump and the alternate terminal.
#pragma once

#include <cstdint>
#include <string>

namespace interp::statements {

// GOSUB or GOTO to program n < 0 (with the volume and library that
// trof_target chose): native routine -n when its number has one, else IL
// program 256 + n (the core calls it through install_sys_gosub).
void sys_gosub(int pvol, int lib, int n);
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


// The alternate terminal (ports 4 and 5) on the device at path, opened
// read-write: 0, or 1 when there is no path or it cannot be opened. Ports 4
// and 5 first go back to the user terminal's descriptors, closing one of
// their own.
int assign_device_fds(const char* path);

}  // namespace interp::statements
