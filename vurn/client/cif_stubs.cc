// The command stubs: each puts its arguments into the request fields of a
// packet and runs its command through run_command, which finds the engine in
// the command table. The groups follow cif_stubs.h.
#include "vurn/client/cif_stubs.h"

#include <unistd.h>

#include <cstdlib>

#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/stub_pattern.h"
#include "vurn/l_vurnif.h"
#include "vurn/paths/host_paths.h"
#include "vurn/names/path_settings.h"
#include "vurn/tables/shm_tables.h"

using vurn::new_packet;
using vurn::run_command;
using vurn::run_request;
using vurn::set_record_flags;

static_assert(kElempathBufferSize == vurn::kHostPathMax);

namespace {

// A user number this far up asks not to hold signals during shared-table
// updates; the interpreter logs on so unless V_HOLD_SIGNALS is set.
constexpr int kNoHoldOffset = 80000;

// Frozen: pk_opt of the device and volume commands.
constexpr int kMakeDevice = 0;
constexpr int kDeleteDevice = 1;
constexpr int kMakeVolume = 1;
constexpr int kDeleteVolumeByNumber = 2;
constexpr int kDeleteVolumeByName = 3;

// Frozen: pk_opt of the shared-table queries.
constexpr int kSharedLocalVolume = 0;
constexpr int kSharedVolumeSlot = 1;
constexpr int kSharedTfa = 3;

// Frozen: pk_opt of the directory-channel and library opens.
constexpr int kOpenDevice = 3;
constexpr int kOpenVolume = 4;
constexpr int kOpenTfa = 5;
constexpr int kOpenLibrary = 6;

// Frozen: the options the write stubs of sectors and tracks pass.
constexpr int kWriteUnlock = 16;
constexpr int kWriteKeepLock = 17;

}  // namespace

// --- Logon and logoff --------------------------------------------------------

int cif_init(int user) noexcept {
  vurn::hold_signals_in_updates = user < kNoHoldOffset;
  if (!vurn::hold_signals_in_updates) user -= kNoHoldOffset;
  if (std::getenv("VURNTRACE") != nullptr) vurn::trace_enable(user);
  if (std::getenv("VURNACCT") != nullptr) vurn::acct_enable(user);
  vurn::trace_note_user(user);
  cif_init_paths();
  vurn_packet pk = new_packet(Cmd::kInit);
  pk.pk_opt = static_cast<std::int32_t>(::getpid());
  return run_command(pk);
}

int cif_finish() noexcept {
  vurn_packet pk = new_packet(Cmd::kFinish);
  // Logoff cannot fail; its packet stays at status 0.
  (void)run_command(pk);
  if (vurn::acct_on()) vurn::acct_report();
  return 1;
}

// --- Devices, volumes, TFAs --------------------------------------------------

int cif_opdev(int dev) noexcept { return run_request(Cmd::kOpdev, {.opt = dev}); }

int cif_opvol(int dev, const char* name) noexcept { return run_request(Cmd::kOpvol, {.opt = dev, .name = name}); }

int cif_opentfa(int vol, const char* tfa_name) noexcept {
  return run_request(Cmd::kOpentfa, {.opt = vol, .name = tfa_name});
}

int cif_mkdev(int dev) noexcept { return run_request(Cmd::kMkdev, {.opt = kMakeDevice, .arg = dev}); }

int cif_deldev(int dev) noexcept { return run_request(Cmd::kDeldev, {.opt = kDeleteDevice, .arg = dev}); }

int cif_mkvol(int dev, int mount_point, const char* name) noexcept {
  return run_request(Cmd::kMkvol, {.opt = kMakeVolume, .arg = dev, .chan = mount_point, .name = name});
}

int cif_delvol(int vol) noexcept { return run_request(Cmd::kDelvol, {.opt = kDeleteVolumeByNumber, .arg = vol}); }

int cif_delvolbyname(int dev, const char* name) noexcept {
  return run_request(Cmd::kDelvolbyname, {.opt = kDeleteVolumeByName, .arg = dev, .name = name});
}

// --- No-op commands: no engine, always 1 -------------------------------------
// Kept for callers of the legacy interface that have nothing left to do: they
// succeed (clearing c_status and c_errcode) and are traced and accounted like
// any other call.

int cif_cldev() noexcept { return run_request(Cmd::kCldev, {}); }

int cif_lockscr(int chan, int option) noexcept {
  vurn_packet pk = new_packet(Cmd::kLockscr);
  pk.pk_opt = option;
  if (option == 0 || option == 2) {
    pk.pk_chan = chan;
    pk.pk_recno = c_rec;
  }
  return run_command(pk);
}

int cif_callunix(int) noexcept { return run_request(Cmd::kCallunix, {}); }

// --- Shared volume and TFA tables --------------------------------------------

namespace {

int shared_table_query(Cmd cmd, int option, int number) { return run_request(cmd, {.opt = option, .arg = number}); }

}  // namespace

int cif_systvol(int vol) noexcept { return shared_table_query(Cmd::kSystvol, kSharedLocalVolume, vol); }
int cif_systvol_slot(int slot) noexcept { return shared_table_query(Cmd::kSystvol, kSharedVolumeSlot, slot); }
int cif_systfa(int tfa) noexcept { return shared_table_query(Cmd::kSystfa, kSharedTfa, tfa); }

int cif_shm_update() noexcept { return run_request(Cmd::kShmUpdate, {}); }

// --- Elements ------------------------------------------------------------------

int cif_createl(int option, int chan, int vol, const char* name, int type, int extent,
                const std::uint8_t* ctrlinfo) noexcept {
  vurn_packet pk = new_packet(Cmd::kCreatel);
  pk.pk_opt = option;
  pk.pk_chan = chan;
  pk.pk_arg = vol;
  pk.pk_name = name;
  pk.pk_mode = static_cast<std::uint8_t>(type);
  pk.pk_extent = static_cast<std::uint16_t>(extent);
  if (ctrlinfo != nullptr)
    for (int i = 0; i < 3; ++i) pk.pk_ctrlinfo[i] = ctrlinfo[i];
  return run_command(pk);
}

int cif_deletel(int vol, const char* name, int type) noexcept {
  return run_request(Cmd::kDeletel, {.opt = type, .arg = vol, .name = name != nullptr ? name : ""});
}

int cif_renamel(int chan, const char* new_name) noexcept {
  return run_request(Cmd::kRenamel, {.chan = chan, .name = new_name});
}

int cif_fileparms(int option, int parameter, int value, int chan) noexcept {
  return run_request(Cmd::kFileparms, {.opt = option, .arg = parameter, .chan = chan, .arg4 = value});
}

// --- Program libraries and program storage -------------------------------------

namespace {

// The program address of the loading commands; the volume and library are
// kept in 8 bits, the program in 16, the segment (or count) in 8, as the
// packet holds them.
int program_stub(Cmd cmd, int pvol, int lib, int prog, int seg, char* buffer) {
  vurn_packet pk = new_packet(cmd);
  pk.pk_pvol = static_cast<std::uint8_t>(pvol);
  pk.pk_lib = static_cast<std::uint8_t>(lib);
  pk.pk_prog = static_cast<std::int16_t>(prog);
  pk.pk_seg = static_cast<std::uint8_t>(seg);
  pk.pk_buffer = buffer;
  return run_command(pk);
}

}  // namespace

int cif_getlibname(int vol, int lib) noexcept { return run_request(Cmd::kGetlibname, {.opt = vol, .arg = lib}); }

int cif_getlibno(int vol, const char* lib_name) noexcept {
  return run_request(Cmd::kGetlibno, {.opt = vol, .name = lib_name});
}

int cif_nextlibno(int vol) noexcept { return run_request(Cmd::kNextlibno, {.opt = vol}); }

int cif_instlib(int option, int chan) noexcept { return run_request(Cmd::kInstlib, {.opt = option, .chan = chan}); }

int cif_ldilseg(int pvol, int lib, int prog, int seg, char* buffer) noexcept {
  return program_stub(Cmd::kLdilseg, pvol, lib, prog, seg, buffer);
}

int cif_loadmach(int pvol, int lib, int prog, int sector_count, char* buffer) noexcept {
  return program_stub(Cmd::kLoadmach, pvol, lib, prog, sector_count, buffer);
}

int cif_valprog(int pvol, int lib, int prog, char* buffer) noexcept {
  return program_stub(Cmd::kValprog, pvol, lib, prog, 0, buffer);
}

int cif_keepobj(int chan, int prog, int start_sector, int sector_count, int asm_flag, int obj_start,
                const char* prog_name, const char* obj_file) noexcept {
  vurn_packet pk = new_packet(Cmd::kKeepobj);
  pk.pk_chan = chan;
  pk.pk_opt = prog;
  pk.pk_arg = start_sector;
  pk.pk_count = static_cast<std::uint16_t>(sector_count);
  pk.pk_arg4 = asm_flag;
  pk.pk_sector = static_cast<std::uint16_t>(obj_start);
  pk.pk_name = prog_name;
  // The packet carries the object file's name in its buffer field; the
  // engine only reads it.
  pk.pk_buffer = const_cast<char*>(obj_file);
  return run_command(pk);
}

int cif_libresize(int chan, int extent) noexcept {
  vurn_packet pk = new_packet(Cmd::kLibresize);
  pk.pk_chan = chan;
  pk.pk_extent = static_cast<std::uint16_t>(extent);
  return run_command(pk);
}

int cif_libcomp(int chan, int prog) noexcept { return run_request(Cmd::kLibcomp, {.opt = prog, .chan = chan}); }

// --- Channel table: opening and closing ----------------------------------------

namespace {

int open_element(Cmd cmd, int chan, int vol, const char* name) {
  return run_request(cmd, {.opt = vol, .chan = chan, .name = name});
}

int open_directory(Cmd cmd, int option, int chan, int number) {
  return run_request(cmd, {.opt = option, .arg = number, .chan = chan});
}

}  // namespace

int cif_opdata(int chan, int vol, const char* name) noexcept { return open_element(Cmd::kOpdata, chan, vol, name); }
int cif_opdir(int chan, int vol, const char* name) noexcept { return open_element(Cmd::kOpdir, chan, vol, name); }

int cif_openwork(int chan, int vol, int type, const char* name) noexcept {
  return run_request(Cmd::kOpenwork, {.opt = vol, .arg = type, .chan = chan, .name = name});
}

int cif_dopdev(int chan, int dev) noexcept { return open_directory(Cmd::kDopdev, kOpenDevice, chan, dev); }
int cif_doptfa(int chan, int tfa) noexcept { return open_directory(Cmd::kDoptfa, kOpenTfa, chan, tfa); }
int cif_dopvol(int chan, int vol) noexcept { return open_directory(Cmd::kDopvol, kOpenVolume, chan, vol); }

int cif_doplib(int chan, int vol, const char* name) noexcept {
  return run_request(Cmd::kDoplib, {.opt = kOpenLibrary, .arg = vol, .chan = chan, .name = name});
}

int cif_dupchan(int source, int destination) noexcept {
  return run_request(Cmd::kDupchan, {.opt = source, .chan = destination});
}

int cif_getname(int chan) noexcept { return run_request(Cmd::kGetname, {.chan = chan}); }

int cif_close(int chan) noexcept { return run_request(Cmd::kClose, {.chan = chan}); }

int cif_clvol(int vol) noexcept { return run_request(Cmd::kClvol, {.opt = vol}); }

int cif_clostfa(int tfa) noexcept { return run_request(Cmd::kClostfa, {.opt = tfa}); }

// --- Records, sectors and tracks ----------------------------------------------

namespace {

int read_stub(Cmd cmd, int flags, int chan, int rec, const char* key, char* buffer) {
  vurn_packet pk = new_packet(cmd);
  set_record_flags(pk, flags, true);
  pk.pk_chan = chan;
  pk.pk_recno = rec;
  pk.pk_name = key;
  pk.pk_buffer = buffer;
  return run_command(pk);
}

int write_stub(Cmd cmd, int flags, int chan, int rec, const char* key, int length, char* buffer) {
  vurn_packet pk = new_packet(cmd);
  set_record_flags(pk, flags, false);
  pk.pk_arg = length;
  pk.pk_chan = chan;
  pk.pk_recno = rec;
  pk.pk_name = key;
  pk.pk_buffer = buffer;
  return run_command(pk);
}

int sector_stub(Cmd cmd, int option, int chan, int track, int sector, int count, char* buffer) {
  vurn_packet pk = new_packet(cmd);
  pk.pk_opt = option;
  pk.pk_arg = track;
  pk.pk_chan = chan;
  pk.pk_buffer = buffer;
  pk.pk_count = 0;
  pk.pk_sector = static_cast<std::uint16_t>(sector);
  pk.pk_length = static_cast<std::uint16_t>(count);
  return run_command(pk);
}

int track_stub(Cmd cmd, int option, int chan, int track, char* buffer) {
  return run_request(cmd, {.opt = option, .arg = track, .chan = chan, .buffer = buffer});
}

}  // namespace

int cif_rdrec(int flags, int chan, int rec, char* buffer) noexcept {
  return read_stub(Cmd::kRdrec, flags, chan, rec, nullptr, buffer);
}

int cif_rdkey(int flags, int chan, int rec, const char* key, char* buffer) noexcept {
  return read_stub(Cmd::kRdkey, flags, chan, rec, key, buffer);
}

int cif_rdkeytfadir(int chan, int rec, const char* key, char* buffer) noexcept {
  return read_stub(Cmd::kRdkeytfadir, 0, chan, rec, key, buffer);
}

int cif_wrrec(int flags, int chan, int rec, const char* key, int length, char* buffer) noexcept {
  return write_stub(Cmd::kWrrec, flags, chan, rec, key, length, buffer);
}

int cif_wrkey(int flags, int chan, int rec, const char* key, int length, char* buffer) noexcept {
  return write_stub(Cmd::kWrkey, flags, chan, rec, key, length, buffer);
}

int cif_wrback(char* buffer) noexcept { return run_request(Cmd::kWrback, {.buffer = buffer}); }

int cif_delete(int flags, int chan, int rec) noexcept {
  vurn_packet pk = new_packet(Cmd::kDelete);
  set_record_flags(pk, flags, false);
  pk.pk_chan = chan;
  pk.pk_recno = rec;
  return run_command(pk);
}

int cif_rdsect(int lock, int chan, int track, int sector, int count, char* buffer) noexcept {
  return sector_stub(Cmd::kRdsect, lock, chan, track, sector, count, buffer);
}

int cif_wrsect(int chan, int track, int sector, int count, char* buffer) noexcept {
  return sector_stub(Cmd::kWrsect, kWriteUnlock, chan, track, sector, count, buffer);
}

int cif_rdtrack(int lock, int chan, int track, char* buffer) noexcept {
  return track_stub(Cmd::kRdtrack, lock, chan, track, buffer);
}

int cif_wrtrack(int unlock, int chan, int track, char* buffer) noexcept {
  return track_stub(Cmd::kWrtrack, unlock != 0 ? kWriteUnlock : kWriteKeepLock, chan, track, buffer);
}

// --- Protection, unlock and cleanup --------------------------------------------

int cif_protfile(int chan) noexcept { return run_request(Cmd::kProtfile, {.chan = chan}); }

int cif_protdir(int type, int number) noexcept { return run_request(Cmd::kProtdir, {.opt = type, .arg = number}); }

int cif_unprot(int option, int lockref) noexcept { return run_request(Cmd::kUnprot, {.opt = option, .arg = lockref}); }

int cif_unlock() noexcept { return run_request(Cmd::kUnlock, {}); }

int cif_cleanup() noexcept { return run_request(Cmd::kCleanup, {}); }

int cif_anylocks(int* chan) noexcept {
  vurn_packet pk = new_packet(Cmd::kAnylocks);
  const int result = run_command(pk);
  if (chan != nullptr) *chan = pk.pk_code;  // sign-extended from 16 bits
  return result;
}

// --- Host paths -----------------------------------------------------------------

int cif_elempath(int option, int chan_or_vol, char* buffer) noexcept {
  return run_request(Cmd::kElempath, {.opt = option, .chan = chan_or_vol, .buffer = buffer});
}
