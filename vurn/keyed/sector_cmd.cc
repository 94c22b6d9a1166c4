#include "vurn/keyed/sector_cmd.h"

#include <sys/stat.h>

#include <cerrno>

#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/l_vurnif.h"
#include "vurn/element/lock_region.h"
#include "vurn/host/sys_io.h"
#include "vurn/engine/vurn_work.h"

namespace vurn {
namespace {

// Frozen: the option numbers of the sector and track commands.
enum class SectorOption : std::int32_t {
  kRead = 0,
  kReadLock = 1,
  kCheck = 8,          // track commands only
  kWriteUnlock = 16,
  kWrite = 17,         // track commands only
};

bool directory_channel(FcbType type) {
  return type == FcbType::kTfaDir || type == FcbType::kDeviceDir || type == FcbType::kVolumeDir;
}

bool read_range(vurn_packet& pk, int fd, LockRange range) {
  const std::int64_t got =
      sys_pread_full(fd, pk.pk_buffer, static_cast<std::size_t>(range.length), range.start);
  if (got < 0) {
    err_errno(pk);
    return false;
  }
  if (got < range.length) {
    set_status(pk, SectorStatus::kShortRead);
    return false;
  }
  return true;
}

void transfer(vurn_packet& pk, bool sectors) {
  vurn_fcb* ch = nullptr;
  if (!ok_or_report(pk, fcb_of(pk.pk_chan, ch))) return;
  if (!ch->in_use) {
    err_vurn(pk, VE_FILE_CLOSED);
    return;
  }
  if (sectors && directory_channel(ch->type)) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  struct stat st {};
  if (!sys_fstat(ch->fd, st)) {
    err_errno(pk);
    return;
  }
  const auto tracks = static_cast<std::int64_t>(whole_tracks(static_cast<std::uint64_t>(st.st_size)));
  const std::int64_t track = pk.pk_arg;
  if (track < 0 || track >= tracks) {
    set_status(pk, SectorStatus::kOutsideFile);
    return;
  }
  if (directory_channel(ch->type)) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  const std::int64_t sector = sectors ? pk.pk_sector : 0;
  const std::int64_t count = sectors ? pk.pk_length : kSectorsPerTrack;
  if (sector >= static_cast<std::int64_t>(kSectorsPerTrack)) {
    err_vurn(pk, VE_BAD_SECTOR);
    return;
  }
  if (count > (tracks - track) * kSectorsPerTrack - sector) {
    set_status(pk, SectorStatus::kOutsideFile);
    return;
  }
  const auto option = static_cast<SectorOption>(pk.pk_opt);
  const bool valid = option == SectorOption::kRead || option == SectorOption::kReadLock ||
                     option == SectorOption::kWriteUnlock ||
                     (!sectors && (option == SectorOption::kCheck || option == SectorOption::kWrite));
  if (!valid) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  if (option == SectorOption::kCheck || count == 0) return;
  if (pk.pk_buffer == nullptr) {
    errno = EFAULT;
    err_errno(pk);
    return;
  }
  const int fd = ch->fd;
  const LockRange range = sector_lock_range(static_cast<std::uint32_t>(track),
                                            static_cast<std::uint32_t>(sector),
                                            static_cast<std::uint32_t>(count));
  const bool protects = ch->protected_flag != 0;
  switch (option) {
    case SectorOption::kRead: (void)read_range(pk, fd, range); return;
    case SectorOption::kReadLock:
      if (!protects && sector_lock(fd, range) != 0) {
        if (errno == EAGAIN || errno == EACCES)
          set_status(pk, SectorStatus::kSectorsBusy);
        else
          err_errno(pk);
        return;
      }
      // A failed read keeps nothing locked.
      if (!read_range(pk, fd, range) && !protects) (void)sector_unlock(fd, range);
      return;
    case SectorOption::kWriteUnlock:
    case SectorOption::kWrite:
      if (!sys_pwrite_all(fd, pk.pk_buffer, static_cast<std::size_t>(range.length), range.start)) {
        if (errno == ENOSPC)
          set_status(pk, SectorStatus::kNoRoom);
        else
          err_errno(pk);
        return;
      }
      if (option == SectorOption::kWriteUnlock && !protects && sector_unlock(fd, range) != 0)
        err_errno(pk);
      return;
    default: return;
  }
}

}  // namespace

void secmng_rdsect(vurn_packet& pk) { transfer(pk, true); }
void secmng_wrsect(vurn_packet& pk) { transfer(pk, true); }
void secmng_rdtrack(vurn_packet& pk) { transfer(pk, false); }
void secmng_wrtrack(vurn_packet& pk) { transfer(pk, false); }

}  // namespace vurn
