// The command stubs: each passes its arguments to its command's row of the
// command table (command_table.cc), which says where each goes in the
// packet, and runs the command. The groups follow cif_stubs.h.
#include "vurn/client/cif_stubs.h"

#include <unistd.h>

#include <cstdlib>

#include "vurn/chan/protect.h"
#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/stub_pattern.h"
#include "vurn/host/sys_proc.h"
#include "vurn/keyed/sector_cmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/path_settings.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/tree/shm_query.h"

using vurn::call;
using vurn::SectorOption;
using vurn::SharedEntry;

static_assert(kElempathBufferSize == vurn::kHostPathMax);

namespace {

// A user number this far up asks not to hold signals during shared-table
// updates; the interpreter logs on so unless V_HOLD_SIGNALS is set.
constexpr int kNoHoldOffset = 80000;

}  // namespace

// --- Logon and logoff --------------------------------------------------------

int cif_init(int user) noexcept {
  vurn::hold_signals_in_updates = user < kNoHoldOffset;
  if (!vurn::hold_signals_in_updates) user -= kNoHoldOffset;
  // The settings first: a refused trace file is said in the error log
  // under KWE.
  cif_init_paths();
  if (std::getenv("VURNTRACE") != nullptr) vurn::trace_enable(user);
  if (std::getenv("VURNACCT") != nullptr) vurn::acct_enable(user);
  vurn::trace_note_user(user);
  return call(Cmd::kInit, static_cast<int>(vurn::sys_self_pid()));
}

int cif_finish() noexcept {
  // Logoff cannot fail; its packet stays at status 0.
  (void)call(Cmd::kFinish);
  if (vurn::acct_on()) vurn::acct_report();
  return 1;
}

// --- Devices, volumes, TFAs --------------------------------------------------

int cif_opdev(int dev) noexcept { return call(Cmd::kOpdev, dev); }
int cif_opvol(int dev, const char* name) noexcept { return call(Cmd::kOpvol, dev, name); }
int cif_opentfa(int vol, const char* tfa_name) noexcept { return call(Cmd::kOpentfa, vol, tfa_name); }
int cif_mkdev(int dev) noexcept { return call(Cmd::kMkdev, dev); }
int cif_deldev(int dev) noexcept { return call(Cmd::kDeldev, dev); }
int cif_mkvol(int dev, int mount_point, const char* name) noexcept {
  return call(Cmd::kMkvol, dev, mount_point, name);
}
int cif_delvol(int vol) noexcept { return call(Cmd::kDelvol, vol); }
int cif_delvolbyname(int dev, const char* name) noexcept { return call(Cmd::kDelvolbyname, dev, name); }

// --- No-op commands: no engine, always 1 -------------------------------------
// Kept for callers of the legacy interface that have nothing left to do: they
// succeed (clearing c_status and c_errcode) and are traced and accounted like
// any other call.

int cif_cldev() noexcept { return call(Cmd::kCldev); }

// The channel and the current record go with options 0 and 2 only.
int cif_lockscr(int chan, int option) noexcept {
  const bool on_record = option == 0 || option == 2;
  return call(Cmd::kLockscr, on_record ? chan : 0, option, on_record ? c_rec : 0);
}

int cif_callunix(int) noexcept { return call(Cmd::kCallunix); }

// --- Shared volume and TFA tables --------------------------------------------

int cif_systvol(int vol) noexcept { return call(Cmd::kSystvol, SharedEntry::kLocalVolume, vol); }
int cif_systvol_slot(int slot) noexcept { return call(Cmd::kSystvol, SharedEntry::kVolumeSlot, slot); }
int cif_systfa(int tfa) noexcept { return call(Cmd::kSystfa, SharedEntry::kTfa, tfa); }
int cif_shm_update() noexcept { return call(Cmd::kShmUpdate); }

// --- Elements ------------------------------------------------------------------

int cif_createl(int option, int chan, int vol, const char* name, int type, int extent,
                const std::uint8_t* ctrlinfo) noexcept {
  return call(Cmd::kCreatel, option, chan, vol, name, type, extent, ctrlinfo);
}
int cif_deletel(int vol, const char* name, int type) noexcept { return call(Cmd::kDeletel, vol, name, type); }
int cif_renamel(int chan, const char* new_name) noexcept { return call(Cmd::kRenamel, chan, new_name); }
int cif_fileparms(int option, int parameter, int value, int chan) noexcept {
  return call(Cmd::kFileparms, option, parameter, value, chan);
}

// --- Program libraries and program storage -------------------------------------
// The program address: volume and library in 8 bits, the program in 16, the
// segment (or count) in 8, as the packet holds them.

int cif_getlibname(int vol, int lib) noexcept { return call(Cmd::kGetlibname, vol, lib); }
int cif_getlibno(int vol, const char* lib_name) noexcept { return call(Cmd::kGetlibno, vol, lib_name); }
int cif_nextlibno(int vol) noexcept { return call(Cmd::kNextlibno, vol); }
int cif_instlib(int option, int chan) noexcept { return call(Cmd::kInstlib, option, chan); }
int cif_ldilseg(int pvol, int lib, int prog, int seg, char* buffer) noexcept {
  return call(Cmd::kLdilseg, pvol, lib, prog, seg, buffer);
}
int cif_loadmach(int pvol, int lib, int prog, int sector_count, char* buffer) noexcept {
  return call(Cmd::kLoadmach, pvol, lib, prog, sector_count, buffer);
}
int cif_valprog(int pvol, int lib, int prog, char* buffer) noexcept {
  return call(Cmd::kValprog, pvol, lib, prog, buffer);
}
int cif_keepobj(int chan, int prog, int start_sector, int sector_count, int asm_flag, int obj_start,
                const char* prog_name, const char* obj_file) noexcept {
  return call(Cmd::kKeepobj, chan, prog, start_sector, sector_count, asm_flag, obj_start, prog_name, obj_file);
}
int cif_libresize(int chan, int extent) noexcept { return call(Cmd::kLibresize, chan, extent); }
int cif_libcomp(int chan, int prog) noexcept { return call(Cmd::kLibcomp, chan, prog); }

// --- Channel table: opening and closing ----------------------------------------

int cif_opdata(int chan, int vol, const char* name) noexcept { return call(Cmd::kOpdata, chan, vol, name); }
int cif_opdir(int chan, int vol, const char* name) noexcept { return call(Cmd::kOpdir, chan, vol, name); }
int cif_openwork(int chan, int vol, int type, const char* name) noexcept {
  return call(Cmd::kOpenwork, chan, vol, type, name);
}
int cif_dopdev(int chan, int dev) noexcept { return call(Cmd::kDopdev, chan, dev); }
int cif_doptfa(int chan, int tfa) noexcept { return call(Cmd::kDoptfa, chan, tfa); }
int cif_dopvol(int chan, int vol) noexcept { return call(Cmd::kDopvol, chan, vol); }
int cif_doplib(int chan, int vol, const char* name) noexcept { return call(Cmd::kDoplib, chan, vol, name); }
int cif_dupchan(int source, int destination) noexcept { return call(Cmd::kDupchan, source, destination); }
int cif_getname(int chan) noexcept { return call(Cmd::kGetname, chan); }
int cif_close(int chan) noexcept { return call(Cmd::kClose, chan); }
int cif_clvol(int vol) noexcept { return call(Cmd::kClvol, vol); }
int cif_clostfa(int tfa) noexcept { return call(Cmd::kClostfa, tfa); }

// --- Records, sectors and tracks ----------------------------------------------

int cif_rdrec(int flags, int chan, int rec, char* buffer) noexcept {
  return call(Cmd::kRdrec, flags, chan, rec, buffer);
}
int cif_rdkey(int flags, int chan, int rec, const char* key, char* buffer) noexcept {
  return call(Cmd::kRdkey, flags, chan, rec, key, buffer);
}
int cif_rdkeytfadir(int chan, int rec, const char* key, char* buffer) noexcept {
  return call(Cmd::kRdkeytfadir, chan, rec, key, buffer);
}
int cif_wrrec(int flags, int chan, int rec, const char* key, int length, char* buffer) noexcept {
  return call(Cmd::kWrrec, flags, chan, rec, key, length, buffer);
}
int cif_wrkey(int flags, int chan, int rec, const char* key, int length, char* buffer) noexcept {
  return call(Cmd::kWrkey, flags, chan, rec, key, length, buffer);
}
int cif_wrback(char* buffer) noexcept { return call(Cmd::kWrback, buffer); }
int cif_delete(int flags, int chan, int rec) noexcept { return call(Cmd::kDelete, flags, chan, rec); }
int cif_rdsect(int lock, int chan, int track, int sector, int count, char* buffer) noexcept {
  return call(Cmd::kRdsect, lock, chan, track, sector, count, buffer);
}
int cif_wrsect(int chan, int track, int sector, int count, char* buffer) noexcept {
  return call(Cmd::kWrsect, chan, track, sector, count, buffer);
}
int cif_rdtrack(int lock, int chan, int track, char* buffer) noexcept {
  return call(Cmd::kRdtrack, lock, chan, track, buffer);
}
int cif_rdtrack_indexed(int nowait, int chan, int track, char* buffer) noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kRdtrack);
  pk.pk_opt = static_cast<std::int32_t>(SectorOption::kRead);
  pk.pk_chan = chan;
  pk.pk_arg = track;
  pk.pk_buffer = buffer;
  pk.pk_arg4 = static_cast<std::int32_t>(nowait != 0 ? vurn::TrackIndexLock::kNowait : vurn::TrackIndexLock::kWait);
  return vurn::run_stub(pk, vurn::secmng_rdtrack);
}
int cif_wrtrack(int unlock, int chan, int track, char* buffer) noexcept {
  return call(Cmd::kWrtrack, unlock != 0 ? SectorOption::kWriteUnlock : SectorOption::kWrite, chan, track, buffer);
}

// --- Protection, unlock and cleanup --------------------------------------------

int cif_protfile(int chan) noexcept { return call(Cmd::kProtfile, chan); }
int cif_protdir(int type, int number) noexcept { return call(Cmd::kProtdir, type, number); }
int cif_unprot(int option, int lockref) noexcept { return call(Cmd::kUnprot, option, lockref); }
int cif_unlock() noexcept { return call(Cmd::kUnlock); }
int cif_cleanup() noexcept { return call(Cmd::kCleanup); }
int cif_anylocks(int* chan) noexcept { return call(Cmd::kAnylocks, chan); }
int cif_holdfile(int chan, int write_back) noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kProtfile);
  pk.pk_chan = chan;
  pk.pk_opt = write_back == 2 ? 2 : (write_back != 0 ? 1 : 0);
  return vurn::run_stub(pk, [](vurn_packet& p) {
    constexpr int kChannelLockRefBase = 256;
    const auto writes = p.pk_opt != 0 ? vurn::HeldWrites::kBack : vurn::HeldWrites::kThrough;
    if (vurn::ok_or_report(p, vurn::hold_protected_file(p.pk_chan, writes, p.pk_opt == 2)))
      p.pk_code = static_cast<std::int16_t>(kChannelLockRefBase + p.pk_chan);
  });
}

// --- Release terminal -----------------------------------------------------------

// In the child (phase 1) the trace and the accounting move to the new user
// number's own files before the call, so the call is already the child's.
// The user number itself is not part of the request.
int cif_relterm(int phase, int user, int transfer, int spooler) noexcept {
  if (phase == 1) {
    vurn::trace_move_to_user(user);
    vurn::acct_move_to_user(user);
  }
  return call(Cmd::kRelterm, phase, transfer, spooler);
}

// --- Host paths -----------------------------------------------------------------

int cif_elempath(int option, int chan_or_vol, char* buffer) noexcept {
  return call(Cmd::kElempath, option, chan_or_vol, buffer);
}
