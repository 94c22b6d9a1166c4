/*
 * Moves a running program from the terminal process to a forked child, one phase per call.
 * relterm_engine stores the flags in vurn_work, picks the phase function and reports its Result
 * into the packet. The phases work on the text channel slots and the channel table and depend on
 * their order: the locks given up in phase 0 are what the child takes in phase 1, after which the
 * terminal process closes its copies or, if the set-up failed, locks them again.
 */
#include "vurn/relterm/relterm.h"

#include <unistd.h>

#include <cerrno>

#include "vurn/chan/chan_close.h"
#include "vurn/chan/chan_open.h"
#include "vurn/chan/protect.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/l_vurnerr.h"
#include "vurn/lib/lib_open.h"
#include "vurn/names/names.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/elem_tfa.h"
#include "vurn/text/txtchan_slots.h"
#include "vurn/tree/lib_dir.h"

namespace vurn {
namespace {

constexpr int kSpoolerChannel = 128;

void close_text_channel(int chan) {
  const txtchan_slot* s = slot_of(chan);
  if (s == nullptr) return;
  // Read out first, because the slot is no longer this channel's once free_channel has run.
  const int fd = s->fd;
  free_channel(chan);
  sys_close(fd);
}

Result lock_failure(RelTermStatus failure, int err) {
  if (failure == RelTermStatus::kHostError) return Result::host(err);
  return Result::status(failure);
}

bool any_file_lock_held() {
  if (vurn_work.rec_lock.held()) return true;
  for (const vurn_fcb& ch : vurn_work.fcb)
    if (ch.in_use && ch.protected_flag) return true;
  return false;
}

// Every text channel but `spared` (-1 none) closed.
void close_text_channels(int spared) {
  for (int chan = 0; chan < kTextChannels; ++chan)
    if (chan != spared) close_text_channel(chan);
}

// `op` on every open text channel in channel order, but on `skipped`;
// stops at the first failure.
Result lock_text_channels(RelTermStatus failure, TextLockOp op, int skipped) {
  for (int chan = 0; chan < kTextChannels; ++chan) {
    if (chan == skipped) continue;
    if (const Result r = relterm_lock_text_channel(chan, failure, op); !r.is_ok()) return r;
  }
  return Result::ok();
}

// The locks a process holding its text files takes: the write locks of the
// write-mode channels, then the whole-file read locks of the read-mode ones.
Result lock_text_files() {
  if (const Result r = lock_text_channels(RelTermStatus::kHostError, TextLockOp::kTestAndLock, -1); !r.is_ok())
    return r;
  return lock_text_channels(RelTermStatus::kHostError, TextLockOp::kReadLock, -1);
}

// The outcome of a command run as a step of this one: a negative status as
// it is, a positive one VURN error 74.
Result step_outcome(const vurn_packet& pk) {
  if (pk.pk_status == kPkOk) return Result::ok();
  if (pk.pk_status == kPkHostError) return Result::host(pk.pk_code);
  if (pk.pk_status < 0) {
    errno = pk.pk_code2;
    return pk.pk_status == kPkVurnError ? Result::vurn_now(pk.pk_code) : Result::vurn(VE_RELTERM);
  }
  return Result::vurn(VE_RELTERM);
}

// ---- Phases ----------------------------------------------------------------------

Result prepare() {
  // A protection or the record lock cannot go to the child, and the
  // terminal process must give up all it hands over: refused, nothing done.
  if (any_file_lock_held()) return Result::status(RelTermStatus::kPrepareFailed);
  const ReleaseFlags& flags = vurn_work.release;
  if (flags.spooler || flags.transfer) {
    // Channel 128 is unlocked when either flag is set, so the transfer loop below skips it.
    if (const Result r = relterm_lock_text_channel(kSpoolerChannel, RelTermStatus::kPrepareFailed, TextLockOp::kUnlock);
        !r.is_ok())
      return r;
  }
  if (flags.transfer) {
    if (const Result r = lock_text_channels(RelTermStatus::kPrepareFailed, TextLockOp::kUnlock, kSpoolerChannel);
        !r.is_ok())
      return r;
  }
  drop_current_tfa();
  return Result::ok();
}

Result child_setup() {
  // After the fork vurn_work is a copy of the parent's, so pid still names the parent here;
  // take_over_uses needs that number to find the uses to move.
  const int parent = static_cast<int>(vurn_work.pid);
  vurn_work.pid = ::getpid();
  if (const Result r = take_over_uses(parent); !r.is_ok()) return r;
  const ReleaseFlags& flags = vurn_work.release;
  // With neither flag all text channels close, with spooler alone 128 stays, and with transfer all
  // stay. Whatever stays open must be locked next, since the child inherited no locks.
  if (!flags.transfer) close_text_channels(flags.spooler ? kSpoolerChannel : -1);
  const Result locked = lock_text_files();
  if (!locked.is_ok()) (void)unlock_record();
  return locked;
}

Result parent_undo() {
  for (const LibSlotId id : {LibSlotId::kA, LibSlotId::kB}) {
    vurn_work.libraries.current = id;
    if (const Result r = libmng_close_slot(); !r.is_ok()) return r;
  }
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    const vurn_fcb& ch = vurn_work.fcb[chan];
    if (ch.in_use && ch.protected_flag)
      if (const Result r = close_channel(chan); !r.is_ok()) return r;
  }
  // The descriptors are shared with the child (one open file each): every
  // channel gets one of this process's own. With each count at 1 the first
  // close of a descriptor really closes it; the channels still holding its
  // number follow the new one (re-open mode, chan_share.h).
  for (const vurn_fcb& ch : vurn_work.fcb) {
    if (!ch.in_use) continue;
    // Clearing before counting keeps a descriptor shared by two channels at 1: each visit to
    // descriptor 7 resets it and counts it once, where counting alone would reach 2.
    fd_ref_clear(ch.fd);
    fd_ref_inc(ch.fd);
  }
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    if (!vurn_work.fcb[chan].in_use) continue;
    if (const Result r = relterm_reopen_channel(chan); !r.is_ok()) return r;
  }
  // What the child now protects is the child's alone.
  for (int tfa = 0; tfa < kTfaSlots; ++tfa) {
    if (!tfa_held_by_me(tfa)) continue;
    int protector = -1;
    bool mine = false;
    if (const Result r = tfa_protector(tfa, protector, mine); !r.is_ok()) return r;
    if (protector <= 0 || mine) continue;
    if (const Result r = close_tfa(tfa); !r.is_ok() && !r.is(SharedTableStatus::kTfaStillUsed)) return r;
  }
  for (int vol = 1; vol < kLocalVolumes; ++vol) {
    if (local_to_global_vol(vol) < 0) continue;
    int protector = -1;
    bool mine = false;
    if (const Result r = volume_protector(vol, protector, mine); !r.is_ok()) return r;
    if (protector <= 0 || mine) continue;
    vurn_packet pk{};
    pk.pk_cmd = static_cast<std::uint32_t>(Cmd::kClvol);
    pk.pk_opt = vol;
    chanmng_clvol(pk);
    // A volume still in use is no failure here: it stays open and the loop goes on with the next
    // one.
    if (pk.pk_status != kPkOk && pk.pk_status != status_of(SharedTableStatus::kVolumeStillUsed))
      return step_outcome(pk);
  }
  const ReleaseFlags& flags = vurn_work.release;
  // Handed-over channels are closed before locking, because the child now holds their write locks
  // and trying them here would be refused. Locking also follows the closes above, since POSIX
  // drops a process's locks on a file when it closes any descriptor of that file.
  if (flags.spooler) close_text_channel(kSpoolerChannel);
  if (flags.transfer) close_text_channels(-1);
  if (const Result r = lock_text_files(); !r.is_ok()) return r;
  vurn_work.rec_lock = rec_lock_ctx{};
  return Result::ok();
}

Result complete() {
  // Phase 0 gave up write locks alone; the read locks of read-mode channels were kept and need no
  // step here.
  return lock_text_channels(RelTermStatus::kRelockFailed, TextLockOp::kTestAndLock, -1);
}

}  // namespace

Result relterm_lock_text_channel(int chan, RelTermStatus failure, TextLockOp op) {
  const txtchan_slot* s = slot_of(chan);
  if (s == nullptr || s->fd < 0 || s->pipe()) return Result::ok();
  const bool write_mode = s->mode == 1;
  // Equal values mean that the operation is meant for the other mode: a write-mode channel with
  // kReadLock (true, true), or a read-mode one with kUnlock or kTestAndLock (false, false).
  if (write_mode == (op == TextLockOp::kReadLock)) return Result::ok();
  const LockKind kind = op == TextLockOp::kUnlock      ? LockKind::kUnlock
                        : op == TextLockOp::kReadLock ? LockKind::kRead
                                                       : LockKind::kWrite;
  if (sys_lock_try(s->fd, kind, 0, 0)) return Result::ok();
  // Saved now, because closing the channel below may change errno. A refused unlock leaves the
  // channel open.
  const int err = errno;
  if (op != TextLockOp::kUnlock) close_text_channel(chan);
  return lock_failure(failure, err);
}

Result relterm_reopen_channel(int chan) {
  // A copy, because the type, name, volume and descriptor are still needed after close_channel has
  // given up the entry.
  const vurn_fcb old = vurn_work.fcb[chan];
  if (!old.in_use) return Result::ok();
  char name[16] = {};
  // Converted before the close, so a name that cannot be converted leaves the channel open as it
  // was.
  if (old.name[0] != '\0' && !hostname_to_name(old.name, name)) return Result::vurn(VE_RELTERM);
  if (const Result r = close_channel(chan); !r.is_ok()) return r;

  vurn_packet pk{};
  pk.pk_chan = chan;
  void (*open)(vurn_packet&) = nullptr;
  switch (old.type) {
    case FcbType::kResident:
    case FcbType::kWork:
      open = chanmng_openwork;
      pk.pk_opt = old.volume;
      pk.pk_arg = static_cast<int>(old.type);
      pk.pk_name = name;
      break;
    case FcbType::kData:
      open = chanmng_opdata;
      pk.pk_opt = old.volume;
      pk.pk_name = name;
      break;
    case FcbType::kDirectory:
      open = chanmng_opdir;
      pk.pk_opt = old.volume;
      pk.pk_name = name;
      break;
    case FcbType::kTfaDir:
      open = chanmng_doptfa;
      pk.pk_arg = old.tfa;
      break;
    case FcbType::kLibrary:
      open = chanmng_doplib;
      pk.pk_arg = old.volume;
      pk.pk_name = name;
      break;
    case FcbType::kDeviceDir:
      open = chanmng_dopdev;
      pk.pk_arg = old.device;
      break;
    case FcbType::kVolumeDir:
      open = chanmng_dopvol;
      pk.pk_arg = old.volume;
      break;
    case FcbType::kNone: return Result::vurn(VE_RELTERM);
  }
  // Hands the old descriptor number to the open, so that other channels still holding it can
  // follow the new one. It is reset after the open whatever the outcome, or later ordinary opens
  // would run in this mode.
  vurn_work.reopen = ReopenMode{true, old.fd};
  open(pk);
  const Result opened = step_outcome(pk);
  vurn_work.reopen = ReopenMode{};
  return opened;
}

void relterm_engine(vurn_packet& pk) {
  pk.pk_status = kPkOk;
  // Overwritten on every call before the phase runs, so the caller has to pass the same flags in
  // each phase.
  vurn_work.release = ReleaseFlags{pk.pk_arg != 0, pk.pk_chan != 0};
  Result result;
  switch (static_cast<RelTermPhase>(pk.pk_recno)) {
    case RelTermPhase::kPrepare: result = prepare(); break;
    case RelTermPhase::kChildSetup: result = child_setup(); break;
    case RelTermPhase::kParentUndo: result = parent_undo(); break;
    case RelTermPhase::kComplete: result = complete(); break;
    // An unknown phase returns with the kPkOk set above and skips report.
    default: return;
  }
  report(pk, result);
}

}  // namespace vurn
