// Raw sector and track commands on any channel of an element file: rdsect
// (59), wrsect (60), rdtrack (61), wrtrack (62). They read and write
// 256-byte sectors at (track * 32 + sector) * 256, optionally under a
// sector lock that lasts until the sectors are written back.
//
// Options (pk_opt):
//   OPTION  SECTOR COMMANDS        TRACK COMMANDS
//        0  read                   read
//        1  read with lock         read with lock
//        8  VURN error 10          checks only
//       16  write, then unlock     write, then unlock
//       17  VURN error 10          write
//   other   VURN error 10          VURN error 10
//
// A sector lock is a non-waiting exclusive lock of the sectors' bytes (busy:
// status 2). On track 0 it never keeps bytes 0-1, the header lock: a range
// starting at byte 0 gives them back at once, and its release leaves them
// alone. Under protection the bytes belong to the protection lock: nothing
// is locked or released.
//
// A track read (rdtrack, option 0) of a data file or directory may ask for
// the track's index lock besides (pk_arg4, TrackIndexLock; 0 in every
// packet cif_rdtrack builds; another channel type gives VURN error 15):
// every record command changes a track's bytes only while it holds that
// lock (index_lock.h), so a copy read under it holds no record half
// written. The lock is taken as a record read takes it and given back
// before the command returns.
#pragma once

#include <cstdint>

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Frozen: the option numbers of the sector and track commands (pk_opt).
enum class SectorOption : std::int32_t {
  kRead = 0,
  kReadLock = 1,
  kCheck = 8,          // track commands only
  kWriteUnlock = 16,
  kWrite = 17,         // track commands only
};

// How a track read takes the track's index lock (pk_arg4).
enum class TrackIndexLock : std::int32_t {
  kNone = 0,
  kWait = 1,    // waits while another process holds it
  kNowait = 2,  // status 3 while another process holds it
};

// Statuses of the sector and track commands (pk_status) besides the common
// ones.
enum class SectorStatus : std::int8_t {
  kSectorsBusy = 2,  // another process holds some of the sectors
  kOutsideFile = 4,  // the track or sectors lie (partly) outside the file
  kShortRead = 4,    // the file ended before the sectors asked for
  kNoRoom = 4,       // the host has no room for the sectors written
};
void secmng_rdsect(vurn_packet& pk);   // 59: pk_arg track, pk_sector, pk_length sectors
void secmng_wrsect(vurn_packet& pk);   // 60: as 59, pk_opt 16
void secmng_rdtrack(vurn_packet& pk);  // 61: pk_arg track
void secmng_wrtrack(vurn_packet& pk);  // 62: pk_opt 16 (unlock) or 17

// One transfer of the sector commands (sectors) or the track commands (a
// whole track: sector and count are not read).
struct SectorTransfer {
  int chan = 0;
  SectorOption option = SectorOption::kRead;
  std::int64_t track = 0;
  std::uint16_t sector = 0;
  std::uint16_t count = 0;
  char* buffer = nullptr;
  bool whole_track = false;
  TrackIndexLock index_lock = TrackIndexLock::kNone;  // track reads only
};
// What the four commands do, for engines that read or write a library's
// sectors as part of their own work.
[[nodiscard]] Result transfer_sectors(const SectorTransfer& t);

}  // namespace vurn
