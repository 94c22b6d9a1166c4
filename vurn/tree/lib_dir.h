// The directory commands of program libraries and the library channel:
// library name from number (82), number from name (20), the next free number
// (25), the installed flag (23), and opening a library on an FCB channel (56),
// through which the record commands reach its program-name index and the
// sector commands its header and programs.
#pragma once

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Statuses of the library directory commands (pk_status) besides the common
// ones; doplib also gives the statuses of the channel opens (OpenStatus).
enum class LibdirStatus : std::int8_t {
  kNoSuchLibrary = 1,        // getlibname, getlibno: any failure (pk_code 0)
  kAllNumbersUsed = 1,       // nextlibno: every number 1-62 has a library
  kVolumeNotOpen = 2,        // nextlibno
  kNotProtectedLibrary = 1,  // instlib: the channel holds no library this process protects
  kNoNameIndex = 1,          // doplib: opened, but as a bad file without record commands
};
// 82: pk_opt volume, pk_arg library 0-63; the name (plain text) in pk_rname.
// Any failure is status 1 with pk_code 0.
void libmng_getlibname(vurn_packet& pk);
// 20: pk_opt volume, pk_name library name; the number in pk_code. Any failure
// is status 1 with pk_code 0.
void libmng_getlibno(vurn_packet& pk);
// 25: pk_opt volume; the first number 1-62 without a library in pk_code (-1
// otherwise). Status 2: volume not open; 1: all used.
void libmng_nextlibno(vurn_packet& pk);
// Frozen: the options (pk_opt) of instlib.
enum class InstlibOption : std::int32_t {
  kRead = 0,   // the installed flag into pk_code2
  kSet = 1,
  kClear = 2,
};
// 23: pk_opt InstlibOption: the installed flag of the library on channel
// pk_chan, which this process must protect (status 1).
void libmng_instlib(vurn_packet& pk);
// 56: pk_chan, pk_arg volume, pk_name library name. A library without a
// program-name index opens as a bad file (no record commands) with status 1.
void chanmng_doplib(vurn_packet& pk);

}  // namespace vurn
