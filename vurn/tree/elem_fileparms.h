// File parameters of a data file or directory (fileparms, command 83): the
// automatic-extension settings, the option flag and the key-area track count
// kept in the file control area, read and changed under the header lock.
//
// PARAMETER  CHANGE (pk_arg4)                               READ (pk_rrecno)
//         0  extension allowed 0/1: byte 7 bit 0 = 1-value   1 - byte 7 bit 0
//         1  maximum: 0 none, else track count + value       bytes 9-10 - track count, or 0
//         2  increment 1-8 (byte 8)                          byte 8, at least 1
//         3  -                                               whole tracks of the file
//         4  byte 11 bit 0 = value (0/1)                     byte 11 bit 0
//         5  -                                               the control area's track count
//         6  track count: bytes 3-4 and head bytes 5-6       0
// A value outside its range is status 8; parameters 3 and 5 answer for
// either option.
#pragma once

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Frozen: the options (pk_opt) of fileparms.
enum class FileparmsOption : std::int32_t { kChange = 6, kRead = 7 };

// Statuses of the command (pk_status) besides the common ones.
enum class FileparmsStatus : std::int8_t {
  kLockedByOther = 7,  // another process holds the file
  kOutOfRange = 8,     // the value is out of range
  kNotUsable = 63,     // the channel's file has no such parameter
};

// 83: pk_opt FileparmsOption; pk_arg parameter; pk_arg4 value; pk_chan.
void elemmng_fileparms(vurn_packet& pk);

}  // namespace vurn
