// Protection of element files, volumes and text file areas, the release of
// the record lock, cleanup, and the question which channel holds a lock.
//
// A lock reference names one protection: 0-127 a local volume, 128-255 a TFA
// (128 + its number), 256-287 a channel (256 + its number).
//
// File protection through channel c (and so through its host descriptor):
//  1. An exclusive lock from byte 2 to the end of the last whole track, and a
//     shared header lock on bytes 0-1; the control area behind the tracks
//     stays open to readers.
//  2. The protected flag is set on every open channel holding the descriptor
//     and cleared on all of them together.
//  3. The process's own index, record and sector locks inside the range merge
//     with the protection, so while it lasts the engine releases none of them:
//     only unprotection gives bytes back, keeping the record lock when the
//     process holds one in the file.
//
// States and transitions:
//   unprotected --protmng_protfile--> protected
//   protected --unprotect_channel (unprot, unprot all, cleanup, the close of
//     the last channel holding the descriptor)--> unprotected
//   protected --hold_protected_file--> protected and held (held_file.h)
//   protected and held --unprotect_channel: written back first--> unprotected
#pragma once

#include "vurn/element/held_file.h"
#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Frozen: the options (pk_opt) of protdir and unprot.
enum class ProtdirOption : std::int32_t { kVolume = 0, kTfa = 1 };
enum class UnprotOption : std::int32_t {
  kEverything = 0,     // every volume, TFA and file this process protects
  kOneReference = -1,  // the one lock reference in pk_arg
};

// Statuses of a refused file protection (protfile, pk_status).
enum class ProtfileStatus : std::int8_t {
  kProtectedElsewhere = 1,  // another process protects the file
  kRecordLocked = 2,        // another process holds a record or sector lock
  kIndexBusy = 8,           // an index or the header is being changed
  kNotProtectable = 63,     // the channel's file cannot be protected
};
// Command engines.
void protmng_protfile(vurn_packet& pk);  // 63: pk_chan; lock reference in pk_code
void protmng_protdir(vurn_packet& pk);   // 64: pk_opt ProtdirOption; pk_arg number
void protmng_unprot(vurn_packet& pk);    // 65: pk_opt UnprotOption
void protmng_unlock(vurn_packet& pk);    // 10: releases the record lock
void protmng_cleanup(vurn_packet& pk);   // 68: record lock and every protection
void protmng_anylocks(vurn_packet& pk);  // 84: pk_code channel or -1

// Holds the file that channel `chan` protects in memory (held_file.h)
// until its protection ends. A channel closed or without protection is
// status 63, another file held already VURN error 15. `formatted`: the
// channel's data file or directory was made formatted and nothing was
// written to it since, so its image is formatted rather than read (other
// files are read as usual).
[[nodiscard]] Result hold_protected_file(int chan, HeldWrites writes, bool formatted = false);
// Ends the protection of the file on channel `chan` (nothing when it is
// closed or not protected; a held record lock in the file stays). A held
// file is written back first: its failure is the result, and the
// protection ends all the same. A failed lock call is a host error; the
// protection then stays recorded.
[[nodiscard]] Result unprotect_channel(int chan);
// Releases the record lock this process holds (command 10's work); a failed
// release is a host error and the lock stays held.
[[nodiscard]] Result unlock_record();
// Every volume, TFA and file this process protects; stops at the first error.
[[nodiscard]] Result unprotect_everything();

}  // namespace vurn
