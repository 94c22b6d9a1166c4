// The lock primitives of the storage engine: byte-range locks on element
// files by the ranges of element_format.h (header, index, record, data area,
// sector, protection). Ranges are absolute; a length of 0 reaches to the end
// of the file. Results: 0, or -1 with errno (the caller reports it).
#pragma once

#include "vurn/format/element_format.h"
#include "vurn/engine/result.h"

namespace vurn {

// Frozen: the mode numbers are those of the engine's lock calls.
enum class RegionMode : int {
  kUnlock = 0,     // release the range
  kLockWait = 1,   // exclusive, waiting
  kLockTry = 2,    // exclusive, without waiting (EAGAIN/EACCES when refused)
  kTest = 3,       // -1 with EACCES when another process holds any lock in the range
  kReadTry = 6,    // shared, without waiting
  kWriteWait = 7,  // exclusive, waiting
};

// A waiting lock that meets a deadlock fails with EDEADLK; it is not retried.
[[nodiscard]] int protect_lock_region(int fd, RegionMode mode, LockRange range);
// Shared lock of the range without waiting.
[[nodiscard]] int protect_rdlock_region(int fd, LockRange range);
// Shared header lock (bytes 0-1) without waiting; status -1 on failure.
Result protect_try_hdr_rdlock(int fd);
// True when another process holds any lock on the file (shared ones
// included), or when the host cannot say.
[[nodiscard]] bool protect_locked_by_other(int fd);
// Gives the file open on `fd` the mandatory-locking mode of element files:
// set-group-ID on, group-execute off. Status -1 on failure.
Result protect_set_mandatory(int fd);

// Sector locks (sectors or tracks read with lock). The header lock overlaps
// the first two bytes of track 0, so a sector lock never keeps them: taking
// one gives bytes 0-1 back at once, and releasing one releases exactly the
// bytes it kept, leaving bytes 0-1 (a shared header lock this process may
// hold) alone.
constexpr LockRange sector_lock_kept(LockRange range) {
  if (range.start >= kHeaderLockRange.length) return range;
  const std::int64_t cut = kHeaderLockRange.length - range.start;
  return {kHeaderLockRange.length, range.length > cut ? range.length - cut : 0};
}
// Exclusive without waiting; -1 with EAGAIN/EACCES when another process holds
// a lock in the range. Sector ranges have a length above 0.
[[nodiscard]] int sector_lock(int fd, LockRange range);
[[nodiscard]] int sector_unlock(int fd, LockRange range);

}  // namespace vurn
