// The record commands of keyed files and the process's one record lock:
// read by number or key (rdrec 11, rdkey 12, rdkeytfadir 18), write by
// number or key (wrrec 13, wrkey 14), rewrite the locked record (wrback 16),
// delete (15).
//
// The record lock (rec_lock_ctx, vurn/engine/rec_lock.h)
//  1. A process holds at most one: a read with LOCK while one is held is
//     VURN error 86, and the first lock stays.
//  2. It is a shared byte-range lock on the record's data bytes; would-be
//     lockers test it with a non-waiting exclusive lock. While the channel
//     protects the file the bytes belong to the protection and the lock is
//     only recorded.
//  3. Writing over an existing record needs its lock (VURN error 88).
//  4. A reader that waits for a record first lets go of its index lock and
//     then starts its search again: the record may have moved meanwhile.
//
// States and transitions:
//   none --read with LOCK (recmng_rdrec, recmng_rdkey)--> held
//   held --wrback, wrrec/wrkey of that record, delete of it, unlock (10),
//          close of its channel, cleanup--> none
#pragma once

#include <cstdint>

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Statuses of the record commands (pk_status) besides the common ones and
// the track steps' (TrackStatus).
enum class RecordStatus : std::int8_t {
  kNotReadable = 1,  // the entry is no record of this number (a marked home, an overflow entry)
  kNoLockHeld = 1,   // wrback: this process holds no record lock
  kNoRoom = 2,       // wrkey: no free entry for the key
  kRecordBusy = 3,   // NOWAIT: another process holds the record
  kBeyondFile = 4,   // the record number lies behind the file
};
void recmng_rdrec(vurn_packet& pk);        // 11
void recmng_rdkey(vurn_packet& pk);        // 12
void recmng_rdkeytfadir(vurn_packet& pk);  // 18
void recmng_wrrec(vurn_packet& pk);        // 13
void recmng_wrkey(vurn_packet& pk);        // 14
void recmng_delete(vurn_packet& pk);       // 15
void recmng_wrback(vurn_packet& pk);       // 16

// A record command's request, as its engine takes it from the packet.
struct RecordRequest {
  int chan = 0;                // pk_chan
  bool nowait = false;         // pk_opt: reads NOWAIT, writes and delete their lock bit
  bool lock = false;           // reads: pk_arg, LOCK
  std::int32_t length = 0;     // writes: pk_arg, the record's length (0: 256)
  std::int32_t record = 0;     // pk_recno
  const char* key = nullptr;   // pk_name
  char* buffer = nullptr;      // pk_buffer
};
// What a read or write found, set once the record is found even when a later
// step fails.
struct RecordReply {
  bool found = false;
  std::int16_t length = 0;                       // reads: the record's length (pk_code2)
  std::uint8_t key_length = 0;                   // reads: the file's key length (pk_keylen)
  char key[sizeof(vurn_packet::pk_rname)] = {};  // reads: the record's key (pk_rname)
  std::uint32_t record = 0;                      // the record's number (pk_rrecno)
};
// What the commands do, for engines that read and write records as part of
// their own work: read (11, 12, 18; not on directory channels), write (13,
// 14), delete (15).
[[nodiscard]] Result read_record(Cmd cmd, const RecordRequest& request, RecordReply& reply);
[[nodiscard]] Result write_record(Cmd cmd, const RecordRequest& request, RecordReply& reply);
[[nodiscard]] Result delete_record(const RecordRequest& request);

// The reader of device, volume and TFA directory channels (types 10, 11,
// 3), to which rdrec, rdkey and rdkeytfadir hand those channels. Without
// one they are refused with VURN error 15. Returns the previous reader.
using DirectoryReader = void (*)(vurn_packet& pk);
DirectoryReader set_directory_reader(DirectoryReader reader);

}  // namespace vurn
