// Interface of the file access library: the status triple, the return
// globals and process defaults, and the VURN error codes.
//
// The error block below is also read as text, from the installed copy of this
// header, by utilities that do not link the error table: keep its layout.
// Each code is one "#define NAME value" line followed by one comment line
// holding the text; lines stay under 80 characters.
#pragma once

#include <cstdint>

/* START_ERRORS */
#define VE_TFADIR_CORRUPT 1
/* TFA directory corrupt */
#define VE_OVFL_MISMATCH 2
/* Data File has mismatched overflow records */
#define VE_FCA_CORRUPT 3
/* File control area corrupt or not MOKAL file */
#define VE_BLOCK_WRITE 5
/* block write to text file failed */
#define VE_NOT_INITIALIZED 7
/* file not initialized */
#define VE_BAD_OPTION 10
/* invalid option passed to function */
#define VE_USER_RANGE 12
/* user number out of range */
#define VE_NOT_PERMITTED 15
/* operation not permitted */
#define VE_PIPE_TIMEOUT 16
/* time out on pipe open */
#define VE_FILE_RANGE 20
/* file number is out of range */
#define VE_SRC_FILE_RANGE 21
/* source file number is out of range */
#define VE_DST_FILE_RANGE 22
/* dest file number is out of range */
#define VE_DEV_RANGE 23
/* device number is out of range */
#define VE_VOL_RANGE 24
/* volume number is out of range */
#define VE_LIB_RANGE 25
/* library number is out of range */
#define VE_PROG_RANGE 26
/* program number is out of range */
#define VE_TFA_RANGE 27
/* TFA number is out of range */
#define VE_TXTCHAN_RANGE 28
/* text channel number is out of range */
#define VE_LOCKREF_RANGE 29
/* lock reference number is out of range */
#define VE_FILE_CLOSED 30
/* file is closed */
#define VE_TXTCHAN_CLOSED 31
/* text file channel closed */
#define VE_VOL_CLOSED 32
/* volume is closed */
#define VE_BAD_FILE_SIZE 33
/* file size is invalid */
#define VE_BAD_INDEX_LEN 34
/* index length is invalid */
#define VE_BAD_KEY_LEN 35
/* key length is invalid */
#define VE_BAD_KEY_SECTORS 36
/* number of key sectors is invalid */
#define VE_BAD_LIBNAME_LEN 37
/* library name length is invalid */
#define VE_BAD_RECORD_LEN 38
/* record length is invalid */
#define VE_BAD_SECTOR 39
/* sector number is invalid */
#define VE_BAD_VOL_TYPE 40
/* volume type is invalid */
#define VE_SRC_EQ_DST 41
/* source file number equals destination file number */
#define VE_NO_HOME 50
/* HOME directory environment variable not set */
#define VE_NO_SYSVOL 51
/* could not open /SYSVOL */
#define VE_SHM_VOL_GET 52
/* could not get shared memory for volume table */
#define VE_SHM_TFA_GET 53
/* could not get shared memory for TFA table */
#define VE_SHM_LOCKFILES 54
/* could not open shared memory lock files */
#define VE_SHM_LOCK_UNDERFLOW 55
/* shared memory lock file counter underflow */
#define VE_SHM_VOL_ATTACH 56
/* could not attach to shared memory volume table */
#define VE_SHM_TFA_ATTACH 57
/* could not attach to shared memory TFA table */
#define VE_SHM_VOL_STAT 60
/* could not IPC_STAT volume table */
#define VE_RELTERM 74
/* release terminal error */
#define VE_SECOND_LOCK 86
/* tried to lock a second record */
#define VE_UNLOCKED_WRITE 88
/* tried to write an unlocked record */
#define VE_NO_LIBRARY 112
/* library does not exist */
#define VE_NO_PROGRAM 113
/* program/sector does not exist */
#define VE_TFADIR_MISSING 114
/* file in .tfa.dir does not exist, run /AREAFIX */
/* END_ERRORS */

// Status triple. c_status: 0 success, > 0 a per-command condition, -1 host
// error (errno in c_errcode), -2 VURN error (code in c_errcode, errno behind
// it in c_io_errcode). Callers may set c_status before c_creatchan: it is
// the text file type of the file to create.
extern std::int32_t c_status;
extern std::int32_t c_errcode;
extern std::int32_t c_io_errcode;

// Return globals, several of them also process defaults that the wrappers
// pass in (opvol sets c_vol, which opdata then uses). c_tfa and c_term start
// at -1, the others at 0.
extern std::int32_t c_dev;
extern std::int32_t c_vol;
extern std::int32_t c_volslot;
extern std::int32_t c_rec;
extern char c_key[32];
extern std::int32_t c_keyln;
extern std::int32_t c_strl;
extern std::int32_t c_ftype;
extern std::int32_t c_numtrks;
extern std::int32_t c_numsecs;
extern std::int32_t c_numrecs;
extern std::int32_t c_idxln;
extern std::int32_t c_eltype;
extern std::int32_t c_lockref;
extern std::int32_t c_lib;
extern std::int32_t c_tfa;
extern std::int32_t c_term;

// Process defaults read only by the wrappers.
extern std::int32_t c_prog;              // passed as 16 bits
extern std::int32_t c_seg;               // passed as 8 bits
extern std::int16_t c_track;
extern std::int16_t c_sect;
extern const std::uint8_t* c_termslist;  // terminator list of text reads, ended by 255
extern std::int32_t c_txtlock;           // 1: c_openchan opens the text file locked
extern std::int32_t c_strmode;           // 0: high-bit strings, else NUL-terminated

