// The record statements on the 32 files of a user (READ KEY, READ REC,
// WRITE KEY, WRITE REC, WRITE BACK, DELETE), the record lock (LOCK, UNLOCK),
// OPEN and CLOSE of devices, volumes, files and directories, and
// vurn_report, which turns a library result into STATUS or a run-time
// error. The read-ahead cache of sequential reads is read_cache.h.
//
// Every statement returns the library's result (1 success, 0 failure) to its
// opcode handler; STATUS is 0 on success, else the low byte of c_status.
// Records land in the R buffer (page 4) and are written from the W buffer
// (page 8, from its start to its current pointer); both are 256 bytes, and
// no record or key that does not fit where it goes is moved (error 6).
#pragma once

#include <cstdint>

namespace interp::core {

// access_mode bits.
inline constexpr std::uint32_t kAccessNoWait = 0x80;    // busy instead of waiting
inline constexpr std::uint32_t kAccessLockNext = 0x40;  // the next read locks

// Set by LOCK and by the statements (bit 7 when LOCK, byte 53, is 1);
// cleared at the end of READ KEY and READ REC and by UNLOCK. The text-file
// open reads it too.
extern std::uint32_t access_mode;

// The record lock this process holds, for the IL monitor and RELEASE
// TERMINAL: set by a read with bit 6, cleared by UNLOCK.
struct LockNote {
  std::int32_t active = 0;  // 1: a record lock is held
  char key[24] = {};        // NUL-terminated
  std::int32_t rec = 0;
  std::int32_t file = 0;
};
extern LockNote lock_note;

// Global volume-table slot of each open local volume, -1 when closed.
inline constexpr int kLocalVolumes = 128;
extern int volume_slot_table[kLocalVolumes];

// STATUS := 0 when ok, else the low byte of c_status; host and library
// errors (c_status -1, -2) raise run-time error 16, 17 or 18 in mode 0 and
// do not return. file -1: no file to name.
int vurn_report(int ok, const char* label, int file);

// c_key := KEY as NUL-terminated text (at most 21 bytes), zero-filled.
void key_to_library();

int read_key(int n);
// READ KEY of file n as a step of a loop over its records: false at the
// end, after a failure, and when the read delivered the record of *last
// again (it would do so for ever); else *last := REC.
bool read_key_onward(int n, std::int64_t* last);
int read_rec(int n);
int write_key(int n);
int write_rec(int n);
int write_back();
int delete_rec(int n);
void rec_lock_next();
void rec_unlock_all();

int oc_open_device(int device);
void oc_close_device(int device);
int oc_open_volume();
int oc_close_volume();
int oc_open_file(int n);
int oc_open_dir_device(int n);
int oc_open_dir_volume(int n);
int oc_open_dir_tfa(int n);
int oc_open_dir_lib(int n);
int oc_open_data(int n);
void oc_close_file(int n);

// Start-up of the data statements: the volume handles, then the record
// lock state and its program-reset step.
void start_reset_volume_handles();
void start_reset_data_state();

}  // namespace interp::core
