// The client wrappers of l_vurncmd.h: each calls its command's stub with the
// process defaults of l_vurnif.h filled in.
#include "vurn/l_vurncmd.h"

#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"
#include "vurn/tree/elem_create.h"

using vurn::CreatelOption;

// Logon and logoff.
int c_init(int user) noexcept { return cif_init(user); }
// The second argument is accepted and dropped: c_init2(5, 1) does exactly what c_init(5) does.
int c_init2(int user, int) noexcept { return cif_init(user); }
int c_finish() noexcept { return cif_finish(); }
int c_finish2() noexcept { return cif_finish(); }

// Devices, volumes and TFAs; the shared tables.
int c_opdev(int dev) noexcept { return cif_opdev(dev); }
int c_mkdev(int dev) noexcept { return cif_mkdev(dev); }
int c_deldev(int dev) noexcept { return cif_deldev(dev); }
int c_opvol(int dev, const char* name) noexcept { return cif_opvol(dev, name); }
int c_delvolbyname(int dev, const char* name) noexcept { return cif_delvolbyname(dev, name); }
int c_mkvol(int dev, int mount_point, const char* name) noexcept {
  return cif_mkvol(dev, mount_point, name);
}
int c_delvol(int vol) noexcept { return cif_delvol(vol); }
// The volume and key are not arguments: they are read from c_vol and c_key at the moment of the
// call, so a caller sets both first. The wrappers below that use other c_ variables work the same
// way.
int c_opentfa() noexcept { return cif_opentfa(c_vol, c_key); }
int c_systvol(int vol) noexcept { return cif_systvol(vol); }
int c_systvol_slot(int slot) noexcept { return cif_systvol_slot(slot); }
int c_systfa(int tfa) noexcept { return cif_systfa(tfa); }
int c_cldev() noexcept { return cif_cldev(); }

int c_shm_update() noexcept { return cif_shm_update(); }

// Elements.
int c_createl(const char* name, int type, int extent, const unsigned char* ctrlinfo) noexcept {
  // The three create wrappers end in cif_createl and differ in the option. The two that work by
  // name pass 0 as the channel; c_vol gives the volume.
  return cif_createl(static_cast<int>(CreatelOption::kCreate), 0, c_vol, name, type, extent, ctrlinfo);
}
int c_createl1(const char* name, int type, int extent, const unsigned char* ctrlinfo) noexcept {
  return cif_createl(static_cast<int>(CreatelOption::kCreateFormatted), 0, c_vol, name, type, extent, ctrlinfo);
}
// Works on the channel instead of a name, so the name and control bytes go as null and the extent
// as 0.
int c_createl_lib(int chan, int type) noexcept {
  return cif_createl(static_cast<int>(CreatelOption::kReinitialise), chan, c_vol, nullptr, type, 0, nullptr);
}
int c_deletel(const char* name, int type) noexcept { return cif_deletel(c_vol, name, type); }
int c_renamel(int chan, const char* new_name) noexcept { return cif_renamel(chan, new_name); }

// Program libraries.
int c_getlibname() noexcept { return cif_getlibname(c_vol, c_lib); }
// The search argument is c_key; c_lib, which c_getlibname passes, is not used here.
int c_getlibno() noexcept { return cif_getlibno(c_vol, c_key); }
int c_nextlibno() noexcept { return cif_nextlibno(c_vol); }
int c_instlib(int option, int chan) noexcept { return cif_instlib(option, chan); }
int c_doplib(int chan, const char* name) noexcept { return cif_doplib(chan, c_vol, name); }

// Programs.
int c_ldilseg(char* buffer) noexcept { return cif_ldilseg(c_vol, c_lib, c_prog, c_seg, buffer); }
int c_loadmach(char* buffer) noexcept { return cif_loadmach(c_vol, c_lib, c_prog, c_seg, buffer); }
int c_valprog(char* buffer) noexcept { return cif_valprog(c_vol, c_lib, c_prog, buffer); }
int c_keepobj(int chan, const char* prog_name, int prog, const char* obj_file, int start_sector,
              int sector_count, int asm_flag, int obj_start) noexcept {
  // The stub takes the numbers first and both names last, so the order differs from this
  // signature; prog and start_sector are both int, and a swap would compile unnoticed.
  return cif_keepobj(chan, prog, start_sector, sector_count, asm_flag, obj_start, prog_name, obj_file);
}
int c_libresize(int chan, int extent) noexcept { return cif_libresize(chan, extent); }
int c_libcomp(int chan, int prog) noexcept { return cif_libcomp(chan, prog); }

// Channels.
int c_opdata(int chan, const char* name) noexcept { return cif_opdata(chan, c_vol, name); }
int c_opdir(int chan, const char* name) noexcept { return cif_opdir(chan, c_vol, name); }
int c_openwork(int chan, int type, const char* name) noexcept {
  return cif_openwork(chan, c_vol, type, name);
}
int c_doptfa(int chan) noexcept { return cif_doptfa(chan, c_tfa); }
int c_dopvol(int chan) noexcept { return cif_dopvol(chan, c_vol); }
int c_dopdev(int chan) noexcept { return cif_dopdev(chan, c_vol); }
int c_dupchan(int source, int destination) noexcept { return cif_dupchan(source, destination); }
int c_getname(int chan) noexcept { return cif_getname(chan); }
int c_close(int chan) noexcept { return cif_close(chan); }
int c_clvol() noexcept { return cif_clvol(c_vol); }
int c_clostfa() noexcept { return cif_clostfa(c_tfa); }

// Records, sectors and tracks.
int c_rdrec(char* buffer, int chan, int flags) noexcept { return cif_rdrec(flags, chan, c_rec, buffer); }
// c_rdkey(buf, 3, 1) becomes cif_rdkey(1, 3, c_rec, c_key, buf): the flags move to the front and
// the buffer to the end.
int c_rdkey(char* buffer, int chan, int flags) noexcept {
  return cif_rdkey(flags, chan, c_rec, c_key, buffer);
}
// The third argument keeps the call shaped like c_rdkey but never reaches the stub.
int c_rdkeytfadir(char* buffer, int chan, int /*ignored*/) noexcept {
  return cif_rdkeytfadir(chan, c_rec, c_key, buffer);
}
int c_wrrec(char* buffer, int chan, int length, int flags) noexcept {
  return cif_wrrec(flags, chan, c_rec, c_key, length, buffer);
}
int c_wrkey(char* buffer, int chan, int length, int flags) noexcept {
  return cif_wrkey(flags, chan, c_rec, c_key, length, buffer);
}
int c_wrback(char* buffer) noexcept { return cif_wrback(buffer); }
int c_delete(int chan, int flags) noexcept { return cif_delete(flags, chan, c_rec); }
int c_rdsect(int chan, char* buffer, int count, int lock) noexcept {
  // The start comes from c_track and c_sect, which the caller sets beforehand; lock moves from
  // last place to first.
  return cif_rdsect(lock, chan, c_track, c_sect, count, buffer);
}
int c_wrsect(int chan, char* buffer, int count) noexcept {
  // There is no lock or unlock flag here, unlike in c_rdsect and c_wrtrack.
  return cif_wrsect(chan, c_track, c_sect, count, buffer);
}
int c_rdtrack(int chan, char* buffer, int lock) noexcept {
  return cif_rdtrack(lock, chan, c_track, buffer);
}
int c_wrtrack(int chan, char* buffer, int unlock) noexcept {
  return cif_wrtrack(unlock, chan, c_track, buffer);
}

// Protection, unlock and cleanup.
int c_protfile(int chan, int* lockref) noexcept {
  const int result = cif_protfile(chan);
  // c_lockref is read only after the stub has returned, so the caller gets what the command left
  // there. The copy is made whatever the result is, so a caller checks the result before using the
  // reference; null skips the copy.
  if (lockref != nullptr) *lockref = c_lockref;
  return result;
}

int c_protdir(int type, int number, int* lockref) noexcept {
  const int result = cif_protdir(type, number);
  // As in c_protfile, copied after the call and also when the call failed.
  if (lockref != nullptr) *lockref = c_lockref;
  return result;
}

int c_unprot(int option, int lockref) noexcept { return cif_unprot(option, lockref); }
int c_unlock() noexcept { return cif_unlock(); }
int c_cleanup() noexcept { return cif_cleanup(); }
int c_relterm(int user, int transfer, int spooler, int phase) noexcept {
  // phase moves to the front: c_relterm(7, 1, 0, 2) becomes cif_relterm(2, 7, 1, 0). With four
  // ints, a wrong order would not be caught by the compiler.
  return cif_relterm(phase, user, transfer, spooler);
}
