// Release terminal, the library's side (command 67): a program goes on in a
// detached child while the terminal process goes on with the user. The
// command runs once per phase, in a fixed order across the two processes:
//
//   terminal process: phase 0 (prepare), before the fork
//   child:            phase 1 (child set-up)
//   terminal process: phase 2 (undo) when the child reported success,
//                     phase 3 (complete) when it reported failure
//
// Byte-range locks belong to the process that took them and never pass to
// a child across fork, so every lock of a text channel that goes to the
// child is given up by the terminal process in phase 0 and taken again by
// the child in phase 1 (write locks of write-mode channels, whole-file read
// locks of read-mode ones). Protections of data files and the record lock
// cannot move at all: phase 0 refuses while one is held. The uses and
// protections of volumes and TFAs in the shared tables do move, in phase 1
// (take_over_uses).
#pragma once

#include <cstdint>

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Frozen: the phases (pk_recno).
enum class RelTermPhase : std::int32_t { kPrepare = 0, kChildSetup = 1, kParentUndo = 2, kComplete = 3 };

// Statuses of the command (pk_status) besides the common ones; phases 1
// and 2 fail with status -1 and the errno of the refused lock.
enum class RelTermStatus : std::int8_t {
  kHostError = 0,       // not a status: the failure is status -1 with the errno
  kPrepareFailed = 2,   // phase 0: a lock could not be released, or a protection or record lock is held
  kRelockFailed = 3,    // phase 3: a write-mode text file could not be locked again
};

// What a phase does to the whole-file lock of one text channel.
enum class TextLockOp : std::uint8_t {
  kUnlock,       // write-mode channels: give the write lock up
  kTestAndLock,  // write-mode channels: take the write lock without waiting
  kReadLock,     // read-mode channels: take the read lock without waiting
};

// 67: pk_recno phase, pk_arg transfer flag (1: every text channel goes to
// the child), pk_chan spooler flag (1: text channel 128 goes to the child).
// The flags are noted for the later phases; a phase outside 0-3 does
// nothing.
void relterm_engine(vurn_packet& pk);

// The lock operation `op` on text channel `chan`, when it applies: unlock
// and test-and-lock to write-mode channels on a lockable file, read-lock to
// read-mode ones; anything else (no such channel, a pipe, the other mode)
// succeeds. A refusal gives `failure` (0: status -1 with the errno), and a
// refused lock closes the channel.
[[nodiscard]] Result relterm_lock_text_channel(int chan, RelTermStatus failure, TextLockOp op);
// Closes FCB channel `chan` and opens it again with the open command of its
// type, on a descriptor of this process's own. A failed open gives its
// negative status, or VURN error 74 for a positive one.
[[nodiscard]] Result relterm_reopen_channel(int chan);

}  // namespace vurn
