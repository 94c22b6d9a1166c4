// Command stubs: each fills a vurn_packet, calls the engine function of its
// command in this process and returns 1 on success, 0 otherwise, with the
// status triple and the return globals set (see l_vurnif.h). The comment of
// each group names the packet fields the arguments go to where it is not
// plain; stubs built on vurn::run_stub (stub_pattern.h) also trace and
// account the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vurn/l_vurnpkt.h"

// Turns a returned packet into the status triple and, on success, the return
// globals of its command; writes the trace return block when tracing is on.
// 1 for success, 0 otherwise.
int cif_return(vurn_packet& pk) noexcept;
// Copies the result fields of a successful packet into the return globals.
void cif_setglobals(const vurn_packet& pk) noexcept;

// --- Logon and logoff --------------------------------------------------------
// A user number of 80000 or more logs on as user - 80000 and does not hold
// signals during shared-table updates. Switches tracing and accounting on
// from VURNTRACE / VURNACCT and reads the path settings.
int cif_init(int user) noexcept;
int cif_finish() noexcept;  // always 1; writes the accounting report

// --- Devices, volumes, TFAs --------------------------------------------------
int cif_opdev(int dev) noexcept;
int cif_opvol(int dev, const char* name) noexcept;
int cif_mkdev(int dev) noexcept;
int cif_deldev(int dev) noexcept;
int cif_mkvol(int dev, int mount_point, const char* name) noexcept;
int cif_delvol(int vol) noexcept;
int cif_delvolbyname(int dev, const char* name) noexcept;
int cif_opentfa(int vol, const char* tfa_name) noexcept;

// --- No-op commands: no engine, always 1 -------------------------------------
int cif_cldev() noexcept;
int cif_lockscr(int chan, int option) noexcept;
int cif_callunix(int flag) noexcept;

// --- Shared volume and TFA tables --------------------------------------------
int cif_systvol(int vol) noexcept;        // pk_opt 0: a local volume number
int cif_systvol_slot(int slot) noexcept;  // pk_opt 1: a slot of the shared table
int cif_systfa(int tfa) noexcept;
// 1 while the process is inside a shared-table update, else 0 with c_status 1.
int cif_shm_update() noexcept;

// --- Elements ------------------------------------------------------------------
// ctrlinfo: three control bytes, or null (left 0).
int cif_createl(int option, int chan, int vol, const char* name, int type, int extent,
                const std::uint8_t* ctrlinfo) noexcept;
int cif_deletel(int vol, const char* name, int type) noexcept;
int cif_renamel(int chan, const char* new_name) noexcept;
int cif_fileparms(int option, int parameter, int value, int chan) noexcept;

// --- Program libraries and program storage -------------------------------------
int cif_getlibname(int vol, int lib) noexcept;
int cif_getlibno(int vol, const char* lib_name) noexcept;
int cif_nextlibno(int vol) noexcept;
int cif_instlib(int option, int chan) noexcept;
int cif_ldilseg(int pvol, int lib, int prog, int seg, char* buffer) noexcept;
int cif_loadmach(int pvol, int lib, int prog, int sector_count, char* buffer) noexcept;
int cif_valprog(int pvol, int lib, int prog, char* buffer) noexcept;
int cif_keepobj(int chan, int prog, int start_sector, int sector_count, int asm_flag,
                int obj_start, const char* prog_name, const char* obj_file) noexcept;
int cif_libresize(int chan, int extent) noexcept;
int cif_libcomp(int chan, int prog) noexcept;

// --- Channel table: opening and closing ----------------------------------------
int cif_opdata(int chan, int vol, const char* name) noexcept;
int cif_opdir(int chan, int vol, const char* name) noexcept;
int cif_openwork(int chan, int vol, int type, const char* name) noexcept;
int cif_dopdev(int chan, int dev) noexcept;
int cif_doplib(int chan, int vol, const char* name) noexcept;
int cif_doptfa(int chan, int tfa) noexcept;
int cif_dopvol(int chan, int vol) noexcept;
int cif_dupchan(int source, int destination) noexcept;
int cif_getname(int chan) noexcept;
int cif_close(int chan) noexcept;
int cif_clvol(int vol) noexcept;
int cif_clostfa(int tfa) noexcept;
int cif_closchan(int chan) noexcept;
int cif_clalchan(int option) noexcept;

// --- Records, sectors and tracks ----------------------------------------------
// flags: bit 7 (0x80) NOWAIT or the lock bit of writes and delete, to pk_opt;
// bit 6 (0x40) LOCK of reads, to pk_arg; each passed as 0 or 1.
int cif_rdrec(int flags, int chan, int rec, char* buffer) noexcept;
int cif_rdkey(int flags, int chan, int rec, const char* key, char* buffer) noexcept;
int cif_rdkeytfadir(int chan, int rec, const char* key, char* buffer) noexcept;
int cif_wrrec(int flags, int chan, int rec, const char* key, int length, char* buffer) noexcept;
int cif_wrkey(int flags, int chan, int rec, const char* key, int length, char* buffer) noexcept;
int cif_wrback(char* buffer) noexcept;
int cif_delete(int flags, int chan, int rec) noexcept;
int cif_rdsect(int lock, int chan, int track, int sector, int count, char* buffer) noexcept;
int cif_wrsect(int chan, int track, int sector, int count, char* buffer) noexcept;
int cif_rdtrack(int lock, int chan, int track, char* buffer) noexcept;
// A read of a whole track (rdtrack, option 0) under the track's index lock,
// taken as a record read takes it (with nowait set, status 3 while another
// process holds it) and given back before the call returns: record commands
// change a track only under that lock, so the copy holds no record half
// written. Traced and accounted as rdtrack.
int cif_rdtrack_indexed(int nowait, int chan, int track, char* buffer) noexcept;
int cif_wrtrack(int unlock, int chan, int track, char* buffer) noexcept;

// --- Protection, unlock and cleanup --------------------------------------------
int cif_protfile(int chan) noexcept;
int cif_protdir(int type, int number) noexcept;
int cif_unprot(int option, int lockref) noexcept;
int cif_unlock() noexcept;
int cif_cleanup() noexcept;
int cif_anylocks(int* chan) noexcept;  // the channel holding a lock or protection, or -1
// Holds the file that `chan` protects in memory until its protection ends
// (vurn/element/held_file.h): write_back 1 keeps the writes until then,
// 0 writes through, 2 keeps them and takes a data file or directory made
// formatted and not written since as formatted without reading it. Refused with status 63 when the channel protects
// nothing. Traced and accounted as protfile, and sets c_lockref as it does.
int cif_holdfile(int chan, int write_back) noexcept;

// --- Text file areas and text channels -----------------------------------------
// lock: 1 opens for writing (pk_opt 1), anything else for reading.
int cif_openchan(int lock, int chan, int tfa, const char* name, int mode, char* buffer) noexcept;
// pk_arg = conversion * 256 + tfa.
int cif_creatchan(int chan, int tfa, int ftype, const char* name, int conversion,
                  int mode) noexcept;
int cif_delchan(int chan) noexcept;
int cif_renchan(int chan, const char* new_name) noexcept;
int cif_readchan(int chan, int length, const std::uint8_t* termslist, char* buffer) noexcept;
int cif_writchan(int chan, int length, int term, char* buffer) noexcept;
int cif_backchan(int chan, int maximum, const std::uint8_t* termslist, char* buffer) noexcept;
// Runs of whole blocks of a block-mode channel on a document or regular
// host file (vurn/text/txtio.h): each as `blocks` block reads or writes,
// traced, accounted and setting the globals as one readchan or writchan.
// peek reads them without moving the position and gives the whole blocks
// there in *whole; pass then moves the position over them.
int cif_peekblocks(int chan, int blocks, char* buffer, int* whole) noexcept;
int cif_passblocks(int chan, int blocks) noexcept;
int cif_writblocks(int chan, int blocks, char* buffer) noexcept;
int cif_rewndchan(int chan) noexcept;
int cif_windchan(int chan) noexcept;
int cif_eofchan(int chan) noexcept;
int cif_chtxttyp(int option, int chan, int type) noexcept;
int cif_zerofill(int option, int chan, int bytes) noexcept;
int cif_txtflcopy(int input, int output) noexcept;
int cif_timestamp(int option, int text_file, int chan, int number, const char* name,
                  int time) noexcept;
int cif_createtfile(int chan, int tfa, int ftype, const char* name, char* path) noexcept;
int cif_deletetfile(int chan, int tfa, const char* name) noexcept;
int cif_findtfile(int tfa, const char* name, char* path, int* type, int* time) noexcept;
int cif_gettftype(int chan, int* type) noexcept;

// --- Release terminal and the integrity check ----------------------------------
int cif_relterm(int phase, int user, int transfer, int spooler) noexcept;
int cif_checkdb(int option, int chan, int argument, char* buffer) noexcept;

// --- Host paths -----------------------------------------------------------------
// Size a result buffer of cif_elempath must have; longer paths are refused
// with ENAMETOOLONG.
inline constexpr std::size_t kElempathBufferSize = 4096;
// Option 0: host path of the element open on FCB channel `chan_or_vol`;
// any other option: directory of local volume `chan_or_vol`. On success
// c_strl is the length of the path written into `buffer`.
int cif_elempath(int option, int chan_or_vol, char* buffer) noexcept;
