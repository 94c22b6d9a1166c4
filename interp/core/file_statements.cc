// The keyed-file statements, the record lock, OPEN and CLOSE. Sequential
// READ KEY goes through the read-ahead cache (read_cache.h).
//
// The library is reached through its c_ wrappers, which take the record
// number and key from c_rec and c_key and leave the status triple behind;
// c_key holds NUL-terminated text (the string mode set at start-up), the
// user page holds high-bit strings.
#include "interp/core/file_statements.h"

#include <cstring>

#include "interp/core/dbs_port.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/read_cache.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/transfer.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/l_vurnpkt.h"

namespace interp::core {

std::uint32_t access_mode = 0;
LockNote lock_note;
int volume_slot_table[kLocalVolumes];

namespace {

// The largest KEY text the library takes: 21 bytes and the NUL.
constexpr int kKeyTextBytes = 22;
// KEY holds at most 20 characters.
constexpr int kKeyRegisterBytes = 20;

std::uint8_t* r_buffer() { return page().buf_r; }
std::uint8_t* w_buffer() { return page().buf_w; }

void status_from_library() { page().status = static_cast<std::uint8_t>(c_status & 0xFF); }

// KEY as a C string.
struct KeyText {
  char text[kKeyTextBytes];
};

KeyText key_text() {
  KeyText key;
  hibit_to_str(page().key, key.text, sizeof key.text);
  return key;
}

void key_from_library() {
  char text[kKeyRegisterBytes + 1];
  const std::size_t length = strnlen(c_key, sizeof text - 1);
  std::memcpy(text, c_key, length);
  text[length] = 0;
  str_to_hibit(text, page().key, kKeyRegisterBytes);
}

// Initial and current pointer of R (or W) back to the start of its page.
void rewind_both(Buffer b) {
  buf_rewind(b);
  buf_rewind_init(b);
}

// The length of the record to write: W from its page start to its current
// pointer. A pointer outside W's page names no record of W: error 6, and
// nothing is written.
int w_record_length() {
  const int start = static_cast<int>(w_buffer() - part());
  const int length = slot_get(kBufferInfo[static_cast<int>(Buffer::kW)].cur_slot) - start;
  if (length < 0 || length > kPageBytes) il_error(err::kBufferOverflow);
  return length;
}

void note_lock(int n) {
  if ((access_mode & kAccessLockNext) == 0) return;
  lock_note.active = 1;
  std::strncpy(lock_note.key, c_key, sizeof lock_note.key - 1);
  lock_note.key[sizeof lock_note.key - 1] = 0;
  lock_note.rec = c_rec;
  lock_note.file = n;
}

// After a successful read: LENGTH, KEY, the lock note and the R pointers.
void after_read(int n) {
  page().length = static_cast<std::uint8_t>(c_strl & 0xFF);
  if (c_keyln != 0) key_from_library();
  note_lock(n);
  rewind_both(Buffer::kR);
}

void no_wait_from_lock() {
  if (page().lock == 1) access_mode |= kAccessNoWait;
}

// The steps every OPEN of a file number starts with; the checked number.
int open_prologue(int n) {
  n = file_number_check(n);
  dbs_close_file(n);
  c_status = 0;
  c_vol = page().vol;
  return n;
}

int open_epilogue(int ok, int flags, int type, int n) {
  status_from_library();
  if (ok != 0) file_entry_fill(flags, type, n);
  return ok;
}

}  // namespace

void key_to_library() {
  const KeyText key = key_text();
  std::memset(c_key, 0, sizeof c_key);
  std::memcpy(c_key, key.text, std::strlen(key.text));
}

int vurn_report(int ok, const char* label, int file) {
  if (ok != 0) {
    page().status = 0;
    return ok;
  }
  status_from_library();
  if (c_status == kPkVurnError)
    il_error(err::kVurnFileError, c_errcode, label, file, c_io_errcode, vurn_errmsg(c_errcode));
  if (c_status == kPkHostError && file != -1)
    il_error(err::kUnixFileError, c_errcode, label, file, std::strerror(c_errcode));
  if (c_status == kPkHostError) il_error(err::kUnixError, c_errcode, label, std::strerror(c_errcode));
  return ok;
}

int read_key(int n) {
  n = file_number_check(n);
  no_wait_from_lock();
  if (dbs_is_managed(n)) {
    const int ok = dbs_read(0, n, access_mode);
    access_mode = 0;
    return vurn_report(ok, "READ KEY", n);
  }
  key_to_library();
  c_rec = static_cast<std::int32_t>(page().rec);
  const int ok = cached_read_key(r_buffer(), n, access_mode);
  if (ok != 0) {
    page().rec = static_cast<std::uint32_t>(c_rec);
    after_read(n);
  }
  access_mode = 0;
  return vurn_report(ok, "READ KEY", n);
}

bool read_key_onward(int n, std::int64_t* last) {
  if (read_key(n) == 0 || page().rec == *last) return false;
  *last = page().rec;
  return true;
}

int read_rec(int n) {
  if ((access_mode & kAccessLockNext) != 0) read_cache_drop();
  n = file_number_check(n);
  no_wait_from_lock();
  if (dbs_is_managed(n)) {
    const int ok = dbs_read(2, n, access_mode);
    access_mode = 0;
    return vurn_report(ok, "READ REC", n);
  }
  c_rec = static_cast<std::int32_t>(page().rec);
  const int ok = c_rdrec(reinterpret_cast<char*>(r_buffer()), n, static_cast<int>(access_mode));
  if (ok != 0) after_read(n);
  access_mode = 0;
  return vurn_report(ok, "READ REC", n);
}

int write_key(int n) {
  read_cache_drop();
  n = file_number_check(n);
  no_wait_from_lock();
  int ok;
  if (dbs_is_managed(n)) {
    ok = dbs_write(3, n, access_mode);
  } else {
    const int length = w_record_length();
    key_to_library();
    c_rec = static_cast<std::int32_t>(page().rec);
    ok = c_wrkey(reinterpret_cast<char*>(w_buffer()), n, length, static_cast<int>(access_mode));
    if (ok != 0) page().rec = static_cast<std::uint32_t>(c_rec);
    rewind_both(Buffer::kW);
  }
  // The no-wait bit served this write only: a LOCK given before it stays
  // armed for the next read or text-file open, which then sees exactly 64.
  access_mode &= ~kAccessNoWait;
  return vurn_report(ok, "WRITE KEY", n);
}

int write_rec(int n) {
  read_cache_drop();
  n = file_number_check(n);
  int ok;
  if (dbs_is_managed(n)) {
    ok = dbs_write(5, n, access_mode);
  } else {
    const int length = w_record_length();
    c_rec = static_cast<std::int32_t>(page().rec);
    key_to_library();
    ok = c_wrrec(reinterpret_cast<char*>(w_buffer()), n, length, static_cast<int>(access_mode));
    rewind_both(Buffer::kW);
  }
  vurn_report(ok, "WRITE REC", n);
  rec_unlock_all();
  return ok;
}

int write_back() {
  read_cache_drop();
  const int ok = c_wrback(reinterpret_cast<char*>(r_buffer()));
  if (ok == 0 && c_status == 1) il_error(err::kWriteBackUnlocked);
  vurn_report(ok, "WRITE BACK", -1);
  rec_unlock_all();
  return ok;
}

int delete_rec(int n) {
  read_cache_drop();
  n = file_number_check(n);
  int ok;
  if (dbs_is_managed(n)) {
    ok = dbs_delete(n, access_mode);
  } else {
    c_rec = static_cast<std::int32_t>(page().rec);
    ok = c_delete(n, 0);
  }
  vurn_report(ok, "DELETE", n);
  rec_unlock_all();
  return ok;
}

void rec_lock_next() { access_mode |= kAccessLockNext; }

void rec_unlock_all() {
  if (g_proc.logged_on) (void)c_unlock();  // nothing held is no failure here
  access_mode = 0;
  lock_note = LockNote{};
}

int oc_open_device(int device) {
  const int ok = c_opdev(device);
  status_from_library();
  return ok;
}

void oc_close_device(int device) {
  c_dev = device;
  (void)c_cldev();  // the outcome is STATUS
  status_from_library();
}

int oc_open_volume() {
  const KeyText name = key_text();
  c_status = 0;
  const int ok = c_opvol(page().vol, name.text);
  status_from_library();
  if (ok == 0) {
    page().vol = 255;
    return 0;
  }
  page().vol = static_cast<std::uint8_t>(c_vol);
  if (c_vol >= 0 && c_vol < kLocalVolumes) volume_slot_table[c_vol] = c_volslot;
  return ok;
}

int oc_close_volume() {
  const int vol = page().vol;
  const bool scf_volume = !open_file_entry(0).is_free() && open_file_entry(0).volume() == vol;
  if (vol == 0 || vol == page().pvol || scf_volume) {
    page().status = 10;
    return 10;
  }
  c_vol = vol;
  const int ok = c_clvol();
  vurn_report(ok, "CLOSE VOLUME", -1);
  if (ok == 0 && page().status != 20) return page().status;
  for (int f = 0; f < kOpenFiles; ++f) {
    const OpenFileEntry e = open_file_entry(f);
    if (e.is_free() || e.element_type() == kElementDeviceDirectory || e.element_type() == kElementVolumeDirectory)
      continue;
    if (e.volume() != vol) continue;
    // As CLOSE n: the record lock of a file that closes goes with it.
    if (lock_note.active != 0 && lock_note.file == f) rec_unlock_all();
    read_cache_close(f);
    file_entry_close(f);
  }
  if (vol < kLocalVolumes) volume_slot_table[vol] = -1;
  return page().status;
}

int oc_open_file(int n) {
  n = open_prologue(n);
  const int ok = c_opdir(n, key_text().text);
  return open_epilogue(ok, c_ftype, kElementDirectory, n);
}

int oc_open_dir_device(int n) {
  n = open_prologue(n);
  const int ok = c_dopdev(n);
  return open_epilogue(ok, kEntryDirectoryFlags, kElementDeviceDirectory, n);
}

int oc_open_dir_volume(int n) {
  n = open_prologue(n);
  const int ok = c_dopvol(n);
  return open_epilogue(ok, kEntryDirectoryFlags, kElementVolumeDirectory, n);
}

int oc_open_dir_tfa(int n) {
  n = open_prologue(n);
  c_tfa = page().tfa;
  const int ok = c_doptfa(n);
  return open_epilogue(ok, kEntryDirectoryFlags, kElementTfaDirectory, n);
}

int oc_open_dir_lib(int n) {
  n = open_prologue(n);
  const int ok = c_doplib(n, key_text().text);
  return open_epilogue(ok, kEntryDirectoryFlags, kElementLibraryDirectory, n);
}

int oc_open_data(int n) {
  n = open_prologue(n);
  read_cache_drop();
  const int ok = c_opdata(n, key_text().text);
  open_epilogue(ok, c_ftype, kElementDataFile, n);
  return vurn_report(ok, "OPEN DATA", n);
}

void oc_close_file(int n) {
  n = file_number_check(n);
  dbs_close_file(n);
  if (lock_note.active != 0 && lock_note.file == n) rec_unlock_all();
  read_cache_close(n);
  (void)c_close(n);  // closing a closed file is no error of the program
  open_file_entry(n).set_free();
}

}  // namespace interp::core

// ---- start-up ----

namespace interp::core {

void start_reset_volume_handles() {
  for (int& slot : volume_slot_table) slot = -1;
}

// The record lock goes with every program reset. The DBS access-record file
// and the communications state word belong to those parts.
void start_reset_data_state() {
  access_mode = 0;
  lock_note = LockNote{};
  read_cache_drop();
  (void)program_reset_hook(ResetStep::kLocks, &rec_unlock_all);  // one hook, never full here
}

}  // namespace interp::core
