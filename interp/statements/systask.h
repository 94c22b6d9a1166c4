// SYSTASK (system routine -115): small services chosen by F0 — raw keyboard
// input and raw terminal output, memory extension segments, terminal and
// port switches, environment variables and facts about the installation —
// with the parameter-field rule. The raw mode it sets is remembered per port
// (term/ports.h) and given back by the next normal keyboard read.
#pragma once

#include <cstdint>

namespace interp::statements {

// Host address of parameter field n: the two bytes at user page byte n hold
// an offset in a page and a page number. n must be below 126, outside
// 45..67, and even (or odd in 29..39), else error 35 with n; the place must
// lie inside the partition as allocated now, else error 22 with the page.
std::uint8_t* param_address(int n);

// Raw input option bits.
namespace raw {
inline constexpr int kStopAtCount = 0x01;  // end once n characters are stored
inline constexpr int kEcho = 0x02;
inline constexpr int kSkipNulls = 0x04;    // skip 0, 0x7F, 0x80 and 0xFF
inline constexpr int kStopAtControl = 0x08;
inline constexpr int kStopAtList = 0x10;   // the terminator list at the X buffer
inline constexpr int kTimeOut = 0x20;
inline constexpr int kHiBit = 0x80;
inline constexpr int kAcceptZero = 0x100;  // key 0 counts; no translation switch
}  // namespace raw

// Raw output option bits.
namespace rawout {
inline constexpr int kHiBitEnd = 0x08;   // stop after a byte with bit 7 clear
inline constexpr int kStopAtZero = 0x20;
inline constexpr int kEightBit = 0x80;   // bytes keep bit 7
}  // namespace rawout

// Result of raw_input when the read time-out passed.
inline constexpr int kRawTimedOut = 22;

// Reads keys from the current port into buffer (n bytes, 0 meaning 256)
// under the option bits; timeout in tenths of a second applies with
// raw::kTimeOut. LENGTH := the bytes stored; TERM := the key that ended
// the input by a stop rule (255 otherwise). 0, or kRawTimedOut.
int raw_input(std::uint8_t* buffer, int n, int options, int timeout);
// Writes n bytes straight to the terminal (not through the screen model).
int raw_output(const std::uint8_t* buffer, int n, int options);

// Environment variable named by the high-bit string at field: its value
// back into the field, its length into *length. 0, or 1 when unset (the
// field then holds the name as a NUL-terminated string).
int env_to_buffer(std::uint8_t* field, std::uint8_t* length);

// Highest user number from the entry count of the user table: F0 alone when
// at most 255, else F0 = 255 and N0 the number.
struct HighestUser {
  int f0;
  std::int64_t n0;  // -1: N0 unchanged
};
HighestUser highest_user_number(int entries);

// The routine itself: dispatch on F0.
void systask();

// Adds the steps of program reset that give back SAVE snapshots and memory
// segments (once at start-up).
void systask_reset_steps();

}  // namespace interp::statements
