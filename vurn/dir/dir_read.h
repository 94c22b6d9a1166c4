// Directory channels read as record files: the record commands rdrec, rdkey
// and rdkeytfadir hand channels of a text file area's index to this reader,
// which returns one 16-byte record per document.
//
// TFA DIRECTORY RECORD (16 bytes)
//      0    8 zero
//      8    1 the entry's type byte (bit 7: 7-bit conversion)
//      9    2 size of the host file in KB, rounded up, big-endian (zero for
//             rdkeytfadir)
//     11    5 zero
// Record r is entry (r - 1) % 4 of index block (r - 1) / 4 + 1.
#pragma once

#include "vurn/l_vurnpkt.h"

namespace vurn {

inline constexpr int kTfaDirRecordSize = 16;

// The reader of directory channels (rdrec, rdkey, rdkeytfadir).
void dirread_directory(vurn_packet& pk);

// Installs it as the record commands' directory reader.
void install_directory_reader();

}  // namespace vurn
