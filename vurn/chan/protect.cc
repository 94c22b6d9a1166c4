#include "vurn/chan/protect.h"

#include <sys/stat.h>

#include <cerrno>

#include "vurn/element/element_ctrl.h"
#include "vurn/element/first_access.h"
#include "vurn/element/lock_region.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/element_format.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {
namespace {

// Frozen: lock references as programs hold them.
constexpr int kTfaLockRefBase = 128;
constexpr int kChannelLockRefBase = 256;

bool protectable(FcbType type) {
  switch (type) {
    case FcbType::kResident:
    case FcbType::kData:
    case FcbType::kLibrary:
    case FcbType::kDirectory:
    case FcbType::kWork: return true;
    default: return false;
  }
}

// Track byte where a channel's data area starts: locks starting before it
// lie in the index.
std::int64_t data_area_start(const vurn_fcb& ch) {
  const std::int64_t index = static_cast<std::int64_t>(ch.index_sectors) * kSectorSize;
  return ch.type == FcbType::kLibrary ? kLibraryIndexBase + index : index;
}

// Why another process's lock refused the protection range.
ProtfileStatus refusal_status(const vurn_fcb& ch, const LockHolder& holder, LockRange range) {
  const bool to_end = holder.length == 0;
  if (holder.start <= range.start &&
      (to_end || (range.length != 0 && holder.start + holder.length >= range.start + range.length)))
    return ProtfileStatus::kProtectedElsewhere;
  if (holder.start % kTrackSize < data_area_start(ch)) return ProtfileStatus::kIndexBusy;
  return ProtfileStatus::kRecordLocked;
}

}  // namespace

void protmng_protfile(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  vurn_fcb* found = nullptr;
  if (!ok_or_report(pk, fcb_of(chan, found))) return;
  const vurn_fcb& ch = *found;
  if (!ch.in_use || !protectable(ch.type)) {
    set_status(pk, ProtfileStatus::kNotProtectable);
    return;
  }
  const int fd = ch.fd;
  if (!ok_or_report(pk, protect_try_hdr_rdlock(fd))) {
    if (pk.pk_code == EAGAIN || pk.pk_code == EACCES) {
      set_status(pk, ProtfileStatus::kIndexBusy);
      pk.pk_code = 0;
    }
    return;
  }
  struct stat st {};
  bool granted = false;
  if (!sys_fstat(fd, st)) {
    err_errno(pk);
  } else {
    const std::uint64_t tracks = whole_tracks(static_cast<std::uint64_t>(st.st_size));
    // A file without a whole track has nothing to cover but itself.
    const LockRange range = tracks == 0 ? LockRange{kHeaderLockRange.length, 0}
                                        : protection_range(static_cast<std::uint32_t>(
                                              tracks > kMaxTracks ? kMaxTracks : tracks));
    if (sys_lock_try(fd, LockKind::kWrite, range.start, range.length)) {
      granted = true;
    } else if (errno != EAGAIN && errno != EACCES) {
      err_errno(pk);
    } else {
      LockHolder holder;
      if (!sys_lock_query(fd, LockKind::kWrite, range.start, range.length, holder))
        err_errno(pk);
      else if (!holder.found)  // let go meanwhile: a busy index is the nearest answer
        set_status(pk, ProtfileStatus::kIndexBusy);
      else
        set_status(pk, refusal_status(ch, holder, range));
    }
  }
  if (granted) {
    set_fd_protected(fd, true);
    pk.pk_code = static_cast<std::int16_t>(kChannelLockRefBase + chan);
  }
  // A protected file keeps the shared header lock; otherwise it goes.
  report_if_clear(pk, dctrl_hdr_unlock(fd, fd_protected(fd)));
}

void protmng_protdir(vurn_packet& pk) {
  switch (static_cast<ProtdirOption>(pk.pk_opt)) {
    case ProtdirOption::kVolume:
      if (ok_or_report(pk, protect_volume_entry(pk.pk_arg))) pk.pk_code = static_cast<std::int16_t>(pk.pk_arg);
      return;
    case ProtdirOption::kTfa:
      if (ok_or_report(pk, protect_tfa_entry(pk.pk_arg)))
        pk.pk_code = static_cast<std::int16_t>(kTfaLockRefBase + pk.pk_arg);
      return;
    default: err_internal(pk, VE_NOT_PERMITTED); return;
  }
}

Result unprotect_channel(int chan) {
  const vurn_fcb& ch = vurn_work.fcb[chan];
  // An unprotected file holds only the process's own record and sector
  // locks, which must not be dropped by a stray unprotect.
  if (!ch.in_use || !ch.protected_flag) return Result::ok();
  const int fd = ch.fd;
  // What the holder kept in memory reaches the file while it is still
  // protected.
  const Result written = held_file_end(fd);
  const rec_lock_ctx& rec = vurn_work.rec_lock;
  bool ok;
  if (rec.held() && rec.fd == fd) {
    // Give back everything but the record, which keeps its shared lock.
    const std::int64_t pos = rec.position;
    const std::int64_t len = rec.length;
    ok = (pos == 0 || sys_lock_try(fd, LockKind::kUnlock, 0, pos)) &&
         sys_lock_try(fd, LockKind::kRead, pos, len) &&
         sys_lock_try(fd, LockKind::kUnlock, pos + len, 0);
  } else {
    ok = sys_lock_try(fd, LockKind::kUnlock, 0, 0);
  }
  if (!ok) return Result::host_now();
  set_fd_protected(fd, false);
  return written;
}

Result hold_protected_file(int chan, HeldWrites writes, bool formatted) {
  vurn_fcb* ch = nullptr;
  if (const Result r = fcb_of(chan, ch); !r.is_ok()) return r;
  if (!ch->in_use || !ch->protected_flag) return Result::status(ProtfileStatus::kNotProtectable);
  // Only a data file's or directory's formatting is a head per track.
  const bool keyed = ch->type == FcbType::kData || ch->type == FcbType::kDirectory;
  if (formatted && keyed) {
    const KeyedGeometry g = fcb_geometry(*ch);
    return held_file_begin(ch->fd, writes, &g);
  }
  return held_file_begin(ch->fd, writes);
}

Result unprotect_everything() {
  int protector = -1;
  bool mine = false;
  // The tables are read only for what this process may protect.
  const int volumes = volumes_protected_here() ? kLocalVolumes : 0;
  for (int local = 0; local < volumes; ++local) {
    if (local_to_global_vol(local) < 0) continue;
    if (const Result r = volume_protector(local, protector, mine); !r.is_ok()) return r;
    if (!mine) continue;
    if (const Result r = unprotect_volume_entry(local); !r.is_ok()) return r;
  }
  int tfa_high = 0;
  if (any_tfa_held())
    if (const Result r = tfa_high_water(tfa_high); !r.is_ok()) return r;
  for (int tfa = 0; tfa < tfa_high && tfa < kTfaSlots; ++tfa) {
    if (const Result r = tfa_protector(tfa, protector, mine); !r.is_ok()) return r;
    if (!mine) continue;
    if (const Result r = unprotect_tfa_entry(tfa); !r.is_ok()) return r;
  }
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    const vurn_fcb& ch = vurn_work.fcb[chan];
    if (!ch.in_use || !ch.protected_flag) continue;
    if (const Result r = unprotect_channel(chan); !r.is_ok()) return r;
  }
  return Result::ok();
}

void protmng_unprot(vurn_packet& pk) {
  const auto option = static_cast<UnprotOption>(pk.pk_opt);
  if (option == UnprotOption::kEverything) {
    report(pk, unprotect_everything());
    return;
  }
  if (option != UnprotOption::kOneReference) {
    err_internal(pk, VE_BAD_OPTION);
    return;
  }
  const int ref = pk.pk_arg;
  if (ref >= 0 && ref < kTfaLockRefBase)
    report(pk, unprotect_volume_entry(ref));
  else if (ref >= kTfaLockRefBase && ref < kChannelLockRefBase)
    report(pk, unprotect_tfa_entry(ref - kTfaLockRefBase));
  else if (ref >= kChannelLockRefBase && ref < kChannelLockRefBase + kFcbChannels)
    report(pk, unprotect_channel(ref - kChannelLockRefBase));
  else
    err_internal(pk, VE_LOCKREF_RANGE);
}

Result unlock_record() {
  rec_lock_ctx& rec = vurn_work.rec_lock;
  if (!rec.held()) return Result::ok();
  // Inside a protected range the record's bytes belong to the protection.
  if (!fd_protected(rec.fd) && !sys_lock_try(rec.fd, LockKind::kUnlock, rec.position, rec.length))
    return Result::host_now();
  rec = rec_lock_ctx{};
  return Result::ok();
}

void protmng_unlock(vurn_packet& pk) { report(pk, unlock_record()); }

void protmng_cleanup(vurn_packet& pk) {
  const Result unlocked = unlock_record();
  report(pk, unprotect_everything());
  // Everything else is given up first; then a record lock that could not be
  // released is reported rather than hidden.
  report_if_clear(pk, unlocked);
}

void protmng_anylocks(vurn_packet& pk) {
  const rec_lock_ctx& rec = vurn_work.rec_lock;
  if (rec.held()) {
    pk.pk_code = static_cast<std::int16_t>(rec.chan);
    return;
  }
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    const vurn_fcb& ch = vurn_work.fcb[chan];
    if (ch.in_use && ch.protected_flag) {
      pk.pk_code = static_cast<std::int16_t>(chan);
      return;
    }
  }
  pk.pk_code = -1;
}

}  // namespace vurn
