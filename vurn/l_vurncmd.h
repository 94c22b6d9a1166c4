// Client wrappers of the file access library: one per command form, each a
// single call of its command stub (cif_stubs.h) with the arguments that the
// process defaults of l_vurnif.h supply (c_vol, c_key, c_rec, c_tfa ...).
// Every wrapper returns the stub's result unchanged: 1 success, 0 otherwise,
// with the status triple set.
//
// Buffers are the caller's; their required size is that of the command.
#pragma once

// Logon and logoff.
int c_init(int user) noexcept;
int c_init2(int user, int ignored) noexcept;
int c_finish() noexcept;
int c_finish2() noexcept;

// Devices and volumes.
int c_opdev(int dev) noexcept;
int c_mkdev(int dev) noexcept;
int c_deldev(int dev) noexcept;
int c_opvol(int dev, const char* name) noexcept;
int c_delvolbyname(int dev, const char* name) noexcept;
int c_mkvol(int dev, int mount_point, const char* name) noexcept;
int c_delvol(int vol) noexcept;
int c_cldev() noexcept;
int c_clvol() noexcept;  // c_vol
int c_opentfa() noexcept;  // c_vol, c_key
int c_clostfa() noexcept;  // c_tfa

// Shared tables.
int c_systvol(int vol) noexcept;         // local volume number
int c_systvol_slot(int slot) noexcept;   // slot of the shared volume table
int c_systfa(int tfa) noexcept;
int c_shm_update() noexcept;

// Elements.
int c_createl(const char* name, int type, int extent, const unsigned char* ctrlinfo) noexcept;
int c_createl1(const char* name, int type, int extent, const unsigned char* ctrlinfo) noexcept;
int c_createl_lib(int chan, int type) noexcept;
int c_deletel(const char* name, int type) noexcept;
int c_renamel(int chan, const char* new_name) noexcept;

// Program libraries and program storage (c_vol, c_lib, c_prog, c_seg).
int c_getlibname() noexcept;
int c_getlibno() noexcept;
int c_nextlibno() noexcept;
int c_instlib(int option, int chan) noexcept;
int c_ldilseg(char* buffer) noexcept;
int c_loadmach(char* buffer) noexcept;
int c_valprog(char* buffer) noexcept;
int c_keepobj(int chan, const char* prog_name, int prog, const char* obj_file, int start_sector,
              int sector_count, int asm_flag, int obj_start) noexcept;
int c_libresize(int chan, int extent) noexcept;
int c_libcomp(int chan, int prog) noexcept;

// Channels: opening and closing (c_vol, c_tfa).
int c_opdata(int chan, const char* name) noexcept;
int c_opdir(int chan, const char* name) noexcept;
int c_doplib(int chan, const char* name) noexcept;
int c_openwork(int chan, int type, const char* name) noexcept;
int c_doptfa(int chan) noexcept;
int c_dopvol(int chan) noexcept;
int c_dopdev(int chan) noexcept;  // the device number is taken from c_vol
int c_dupchan(int source, int destination) noexcept;
int c_getname(int chan) noexcept;
int c_close(int chan) noexcept;

// Records, sectors and tracks (c_rec, c_key, c_track, c_sect). Flags: bit 7
// NOWAIT (or the lock bit of writes and delete), bit 6 LOCK (reads).
int c_rdrec(char* buffer, int chan, int flags) noexcept;
int c_rdkey(char* buffer, int chan, int flags) noexcept;
int c_rdkeytfadir(char* buffer, int chan, int ignored) noexcept;
int c_wrrec(char* buffer, int chan, int length, int flags) noexcept;
int c_wrkey(char* buffer, int chan, int length, int flags) noexcept;
int c_wrback(char* buffer) noexcept;
int c_delete(int chan, int flags) noexcept;
int c_rdsect(int chan, char* buffer, int count, int lock) noexcept;
int c_wrsect(int chan, char* buffer, int count) noexcept;
int c_rdtrack(int chan, char* buffer, int lock) noexcept;
int c_wrtrack(int chan, char* buffer, int unlock) noexcept;

// Protection, unlock and cleanup.
int c_protfile(int chan, int* lockref) noexcept;
int c_protdir(int type, int number, int* lockref) noexcept;
int c_unprot(int option, int lockref) noexcept;
int c_unlock() noexcept;
int c_cleanup() noexcept;

// Text channels (c_tfa, c_key, c_term, c_termslist, c_txtlock; c_creatchan
// takes the text file type from c_status).
int c_creatchan(int chan, int conversion, int mode) noexcept;
int c_openchan(int chan, int ignored, int mode, char* buffer) noexcept;
int c_closchan(int chan) noexcept;
int c_clalchan(int option) noexcept;
int c_delchan(int chan) noexcept;
int c_renchan(int chan) noexcept;
int c_readchan(char* buffer, int length, int chan) noexcept;
int c_writchan(char* buffer, int length, int chan) noexcept;
int c_backchan(int chan, int maximum, char* buffer) noexcept;
int c_rewndchan(int chan) noexcept;
int c_windchan(int chan) noexcept;
int c_eofchan(int chan) noexcept;
int c_chtxttyp(int chan, int option, int type) noexcept;
int c_zerofill(int chan, int bytes, int option) noexcept;
int c_txtflcopy(int input, int output) noexcept;
int c_timestamp(int option, int text_file, int chan) noexcept;

// Release terminal and the integrity check.
int c_relterm(int user, int transfer, int spooler, int phase) noexcept;
int c_checkdb(char* buffer, int chan, int argument, int option) noexcept;
