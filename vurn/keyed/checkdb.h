// The data file check: a data file or directory open on a channel examined
// track by track through its index sectors, without locks and without
// writing to it. Option 1 gives one 214-byte line of statistics or the first
// finding; option 2 writes one 21-byte record per finding into a report
// file open on a second channel.
//
// FINDING CODES
//   5 a moved entry's pointer beyond S * tracks (option 2: or not at an
//     overflow entry)          6 a data file track's free position implausible
//   7 a record beyond the used part of its track
//   8 an empty entry with stray bytes   9 a record inside the index sectors
//  10 a record's sector 32 or more     12 bad file    13 bad geometry
#pragma once

#include <cstdint>

#include "vurn/l_vurnpkt.h"

namespace vurn {

// Frozen: the options (pk_opt) of checkdb.
enum class CheckdbOption : std::int32_t {
  kStatistics = 1,  // one line of statistics or the first finding into pk_buffer
  kReport = 2,      // a record per finding into the report file on channel pk_arg
};
// The status (pk_status) of checkdb besides the common ones.
enum class CheckdbStatus : std::int8_t {
  kChannelClosed = 63,  // the channel is not in use
};

inline constexpr int kCheckdbResultSize = 214;
inline constexpr int kCheckdbReportSize = 21;

void checkdb_engine(vurn_packet& pk);  // 73

}  // namespace vurn
