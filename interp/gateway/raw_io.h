// Sector and track transfers of IL programs (the gateway's functions 87 and
// 88, SYSTASK 7, 17 and 18): the parameter block at the start of the Z
// buffer names the file and the data address, N1 the track, N0 the sectors
// or the memory segment; the sub-function is in STATUS.
//
// Z BUFFER (its first bytes)
//   0-1  0 when bytes 2-3 name the start of a memory segment
//   2-3  data address in the user area: offset in the page, then the page
//   4    file number, signed (-32..-1 mean 0..31)
//
// Every transfer's bytes must lie wholly inside the user area as allocated
// (count x 256 bytes for sectors, 8192 for a track), else STATUS 253 and
// nothing is called.
#pragma once

namespace interp::gateway {

// Sub-functions in STATUS.
inline constexpr int kRawRead = 0;
inline constexpr int kRawReadLock = 1;
inline constexpr int kRawWriteUnlock = 16;
inline constexpr int kRawWrite = 17;             // tracks only
inline constexpr int kRawWriteUnlockFree = 48;   // tracks only: then frees segment N0

// STATUS of a request the gateway refuses without a library call.
inline constexpr int kNotAFunction = 253;

// Sectors: N0 (taken as its absolute value, which is stored back) holds the
// first sector of the track times 256 plus the sector count. STATUS 0 or
// the library's condition; host and library errors are run-time errors 16,
// 17 or 18 naming the sector label and the file.
void vurn_sector_io();
// Whole tracks. A read with N0 -1 or -2 first takes a new memory segment
// (STATUS 63 when none can be had), puts its number into N0 and its start
// into Z bytes 0-3; any other read must go to the start of an allocated
// segment. A transfer that ends with a condition leaves it in N0 and
// STATUS 1, and a segment taken for it is given back.
void vurn_track_io();

}  // namespace interp::gateway
