/*
 * Carries out the raw sector and track commands: each entry point turns its packet into a
 * SectorTransfer, passes it to transfer_sectors and reports the Result through the same packet.
 * transfer_sectors checks channel, position, option and buffer before it locks or moves anything,
 * so a refused request leaves file and locks as they were. A sector lock outlives the call that
 * took it; a later write with unlock over the same range gives it back.
 */
#include "vurn/keyed/sector_cmd.h"

#include <sys/stat.h>

#include <cerrno>

#include "vurn/element/held_file.h"
#include "vurn/element/index_lock.h"
#include "vurn/element/lock_region.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

bool directory_channel(FcbType type) {
  return type == FcbType::kTfaDir || type == FcbType::kDeviceDir || type == FcbType::kVolumeDir;
}

// A count between zero and the full length is a short read: with 512 bytes asked for and 256
// delivered, the caller gets kShortRead and must not use the buffer as complete.
Result read_range(int fd, char* buffer, LockRange range) {
  const std::int64_t got = element_pread(fd, buffer, static_cast<std::size_t>(range.length), range.start);
  if (got < 0) return Result::host_now();
  if (got < range.length) return Result::status(SectorStatus::kShortRead);
  return Result::ok();
}

// The option is cast unchecked; the enum's fixed underlying type can hold any 32-bit number, so an
// unknown one survives until transfer_sectors refuses it. The index lock stays kNone here.
SectorTransfer transfer_of(const vurn_packet& pk, bool whole_track) {
  return {pk.pk_chan, static_cast<SectorOption>(pk.pk_opt), pk.pk_arg, pk.pk_sector, pk.pk_length, pk.pk_buffer,
          whole_track};
}

// A read of the track under its index lock. Only data files and
// directories have an index on every track; index locks name tracks as the
// keyed organisation counts them.
Result read_index_locked(const SectorTransfer& t, const vurn_fcb& ch, LockRange range) {
  if ((ch.type != FcbType::kData && ch.type != FcbType::kDirectory) || ch.index_sectors == 0)
    return Result::vurn(VE_NOT_PERMITTED);
  // Must precede the cast to 16 bits below, where track 65536 would turn into track 0.
  if (t.track > static_cast<std::int64_t>(kMaxTracks)) return Result::status(SectorStatus::kOutsideFile);
  const int fd = ch.fd;
  const bool nowait = t.index_lock == TrackIndexLock::kNowait;
  if (const Result locked = datafio_lock_idx(t.chan, static_cast<std::uint16_t>(t.track), nowait); !locked.is_ok())
    return locked;
  const Result read = read_range(fd, t.buffer, range);
  // Released whether or not the read succeeded; when both fail, the read's error is the one
  // returned.
  const Result released = datafio_unlock_idx();
  return read.is_ok() ? released : read;
}

}  // namespace

Result transfer_sectors(const SectorTransfer& t) {
  const bool sectors = !t.whole_track;
  vurn_fcb* ch = nullptr;
  if (const Result r = fcb_of(t.chan, ch); !r.is_ok()) return r;
  if (!ch->in_use) return Result::vurn(VE_FILE_CLOSED);
  if (sectors && directory_channel(ch->type)) return Result::vurn(VE_NOT_PERMITTED);
  struct stat st {};
  if (!sys_fstat(ch->fd, st)) return Result::host_now();
  const auto tracks = static_cast<std::int64_t>(whole_tracks(static_cast<std::uint64_t>(st.st_size)));
  const std::int64_t track = t.track;
  if (track < 0 || track >= tracks) return Result::status(SectorStatus::kOutsideFile);
  // Tested after the range, so a track command beyond the end of a directory channel gets
  // kOutsideFile, while a sector command was refused above whatever its track.
  if (directory_channel(ch->type)) return Result::vurn(VE_NOT_PERMITTED);
  const std::int64_t sector = sectors ? t.sector : 0;
  const std::int64_t count = sectors ? t.count : kSectorsPerTrack;
  if (sector >= static_cast<std::int64_t>(kSectorsPerTrack)) return Result::vurn(VE_BAD_SECTOR);
  // Only the first sector must lie in the named track; the count may run on into later ones. In a
  // file of 3 tracks, track 1 sector 30 allows (3 - 1) * 32 - 30 = 34 sectors.
  if (count > (tracks - track) * kSectorsPerTrack - sector) return Result::status(SectorStatus::kOutsideFile);
  const SectorOption option = t.option;
  const bool valid = option == SectorOption::kRead || option == SectorOption::kReadLock ||
                     option == SectorOption::kWriteUnlock ||
                     (!sectors && (option == SectorOption::kCheck || option == SectorOption::kWrite));
  const bool index_lock_valid =
      t.index_lock == TrackIndexLock::kNone ||
      (!sectors && option == SectorOption::kRead &&
       (t.index_lock == TrackIndexLock::kWait || t.index_lock == TrackIndexLock::kNowait));
  if (!valid || !index_lock_valid) return Result::vurn(VE_BAD_OPTION);
  // Nothing to transfer: succeeds even with a null buffer, and a count of 0 neither takes nor
  // releases a lock.
  if (option == SectorOption::kCheck || count == 0) return Result::ok();
  if (t.buffer == nullptr) {
    // No host call has failed at this point, so errno is set by hand for host_now.
    errno = EFAULT;
    return Result::host_now();
  }
  const int fd = ch->fd;
  const LockRange range = sector_lock_range(static_cast<std::uint32_t>(track), static_cast<std::uint32_t>(sector),
                                            static_cast<std::uint32_t>(count));
  const bool protects = ch->protected_flag != 0;
  switch (option) {
    case SectorOption::kRead:
      return t.index_lock == TrackIndexLock::kNone ? read_range(fd, t.buffer, range)
                                                   : read_index_locked(t, *ch, range);
    case SectorOption::kReadLock: {
      // POSIX allows either error number for a lock that another process holds, so both mean busy.
      if (!protects && sector_lock(fd, range) != 0)
        return errno == EAGAIN || errno == EACCES ? Result::status(SectorStatus::kSectorsBusy) : Result::host_now();
      // A failed read keeps nothing locked.
      const Result read = read_range(fd, t.buffer, range);
      if (!read.is_ok() && !protects) (void)sector_unlock(fd, range);
      return read;
    }
    case SectorOption::kWriteUnlock:
    case SectorOption::kWrite:
      // A failed write returns before the unlock, so a lock taken earlier is still held.
      if (!element_pwrite(fd, t.buffer, static_cast<std::size_t>(range.length), range.start))
        return errno == ENOSPC ? Result::status(SectorStatus::kNoRoom) : Result::host_now();
      if (option == SectorOption::kWriteUnlock && !protects && sector_unlock(fd, range) != 0)
        return Result::host_now();
      return Result::ok();
    default: return Result::ok();
  }
}

void secmng_rdsect(vurn_packet& pk) { report(pk, transfer_sectors(transfer_of(pk, false))); }
void secmng_wrsect(vurn_packet& pk) { report(pk, transfer_sectors(transfer_of(pk, false))); }
void secmng_rdtrack(vurn_packet& pk) {
  SectorTransfer t = transfer_of(pk, true);
  // Also cast unchecked; transfer_sectors refuses values outside the enum, and refuses a lock
  // request combined with any option but a plain read.
  t.index_lock = static_cast<TrackIndexLock>(pk.pk_arg4);
  report(pk, transfer_sectors(t));
}
void secmng_wrtrack(vurn_packet& pk) { report(pk, transfer_sectors(transfer_of(pk, true))); }

}  // namespace vurn
