/*
 * Maps the engine's lock modes onto the host's lock calls and builds the header, whole-file and
 * sector locks on top of them. The mode-based functions go through protect_lock_region, while the
 * sector functions call the host directly because they treat bytes 0-1 apart. Failures leave their
 * reason in errno, so code that makes another host call before reporting has to preserve it.
 */
#include "vurn/element/lock_region.h"

#include <cerrno>

#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/format/tree_modes.h"

namespace vurn {

int protect_lock_region(int fd, RegionMode mode, LockRange range) {
  bool ok = false;
  switch (mode) {
    case RegionMode::kUnlock:
      ok = sys_lock_try(fd, LockKind::kUnlock, range.start, range.length);
      break;
    case RegionMode::kLockWait:
    case RegionMode::kWriteWait:
      ok = sys_lock_wait(fd, LockKind::kWrite, range.start, range.length);
      break;
    case RegionMode::kLockTry:
      ok = sys_lock_try(fd, LockKind::kWrite, range.start, range.length);
      break;
    case RegionMode::kReadTry:
      ok = sys_lock_try(fd, LockKind::kRead, range.start, range.length);
      break;
    case RegionMode::kTest: {
      // Asking with an exclusive lock sees the shared locks of others too.
      LockHolder holder;
      // A failed query also gives -1, so only errno tells it from a lock that was found;
      // protect_locked_by_other treats both as locked.
      if (!sys_lock_query(fd, LockKind::kWrite, range.start, range.length, holder)) return -1;
      if (!holder.found) return 0;
      errno = EACCES;
      return -1;
    }
    default:
      errno = EINVAL;
      return -1;
  }
  return ok ? 0 : -1;
}

int protect_rdlock_region(int fd, LockRange range) {
  return protect_lock_region(fd, RegionMode::kReadTry, range);
}

Result protect_try_hdr_rdlock(int fd) {
  if (protect_rdlock_region(fd, kHeaderLockRange) == 0) return Result::ok();
  return Result::host_now();
}

bool protect_locked_by_other(int fd) {
  // Start 0 with length 0 covers the whole file, however far it grows.
  return protect_lock_region(fd, RegionMode::kTest, {0, 0}) != 0;
}

Result protect_set_mandatory(int fd) {
  struct stat st {};
  if (!sys_fstat(fd, st) || !sys_fchmod(fd, mandatory_mode(st.st_mode & 07777))) return Result::host_now();
  return Result::ok();
}

int sector_lock(int fd, LockRange range) {
  if (!sys_lock_try(fd, LockKind::kWrite, range.start, range.length)) return -1;
  if (range.start < kHeaderLockRange.length) {
    // Give bytes 0-1 back. Failing here would leave the header lock taken:
    // release the whole range rather than keep it.
    const std::int64_t cut = kHeaderLockRange.length - range.start;
    // For start 0 and length 256, cut is 2 and bytes 0-1 go back, leaving 2-255 locked. For start
    // 0 and length 1, the smaller value 1 is used, so nothing past the range is unlocked.
    const std::int64_t give_back = range.length < cut ? range.length : cut;
    if (!sys_lock_try(fd, LockKind::kUnlock, range.start, give_back)) {
      const int saved = errno;
      (void)sys_lock_try(fd, LockKind::kUnlock, range.start, range.length);
      errno = saved;
      return -1;
    }
  }
  return 0;
}

int sector_unlock(int fd, LockRange range) {
  const LockRange kept = sector_lock_kept(range);
  // The early return matters: an unlock of length 0 would reach to the end of the file and drop
  // every other lock there.
  if (kept.length <= 0) return 0;  // the range lay inside bytes 0-1: nothing was kept
  return sys_lock_try(fd, LockKind::kUnlock, kept.start, kept.length) ? 0 : -1;
}

}  // namespace vurn
