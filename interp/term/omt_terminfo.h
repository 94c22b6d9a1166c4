// The few terminfo library calls the adapter makes, behind names of its own:
// <term.h> defines every capability name as a macro, which no other source
// of the adapter should see.
#pragma once

namespace interp::term {

// Reads the entry of name for descriptor fd and makes it current; false when
// the entry is not found. The entry this function read before is released;
// one another part of the process made current is left to its owner.
bool ti_load(const char* name, int fd);
// A string capability, or nullptr when absent or cancelled.
const char* ti_string(const char* capname);
// A number capability, or `absent`.
int ti_number(const char* capname, int absent);
bool ti_flag(const char* capname);
// The string with up to nine parameters put in.
const char* ti_param(const char* str, long p1 = 0, long p2 = 0, long p3 = 0, long p4 = 0, long p5 = 0,
                     long p6 = 0, long p7 = 0, long p8 = 0, long p9 = 0);
// Writes str (padding applied) byte by byte through put.
void ti_put(const char* str, int (*put)(int));

}  // namespace interp::term
