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

#include <cstdint>

#include "vurn/l_vurnpkt.h"

namespace vurn {

inline constexpr int kTfaDirRecordSize = 16;

// The statuses (pk_status) of the record commands on directory channels,
// besides the common ones (status -3: no record at that number or key).
enum class DirReadStatus : std::int8_t {
  kNoRecordHere = 1,   // rdrec: record 0 of a TFA directory, ".", "..", an entry that is not
                       // an element or volume of the directory, or a volume no longer open
  kNoFurther = 2,      // the end of the directory: no further entry
  kOutOfRange = 4,     // a record number below 0 or behind the directory's blocks
  kVolumeNotOpen = 5,  // rdkey: the volume is no longer open
  kLockRefused = 6,    // LOCK asked: directory records cannot be locked
};

// The reader of directory channels (rdrec, rdkey, rdkeytfadir).
void dirread_directory(vurn_packet& pk);

// Installs it as the record commands' directory reader.
void install_directory_reader();

}  // namespace vurn
