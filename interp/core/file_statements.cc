// The keyed-file statements, the record lock, OPEN and CLOSE, and the
// read-ahead cache of sequential READ KEY.
//
// The library is reached through its c_ wrappers, which take the record
// number and key from c_rec and c_key and leave the status triple behind
// (the cache's track read passes its track number itself, at the library's
// width); c_key holds NUL-terminated text (the string mode set at start-up),
// the user page holds high-bit strings.
#include "interp/core/file_statements.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "interp/core/dbs_port.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/transfer.h"
#include "vurn/format/coding.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/element_format.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/l_vurnpkt.h"

namespace interp::core {

std::uint32_t access_mode = 0;
LockNote lock_note;
int volume_slot_table[kLocalVolumes];

namespace {

ReadCache g_cache;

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

// The file's geometry as its open-file entry holds it.
struct Geometry {
  int tracks, per_track, slot_length, key_length;
};
Geometry geometry_of(int n) {
  const std::uint8_t* e = file_entry(n);
  return {vurn::load_le16(reinterpret_cast<const std::byte*>(e + 4)),
          vurn::load_le16(reinterpret_cast<const std::byte*>(e + 6)), e[8], e[9]};
}

// The layout the index decoder needs of a data file, from what its open
// gave: the entry length E and the entries per track S, and the index
// sector count I that gives S entries of E bytes (the open does not give I).
// false when no I does: the file is read through the library alone.
bool index_geometry(const Geometry& g, vurn::KeyedGeometry* out) {
  if (g.slot_length < vurn::kEntryFixedBytes || g.slot_length > vurn::kMaxEntryLength) return false;
  for (int sectors = 1; sectors < static_cast<int>(vurn::kSectorsPerTrack); ++sectors) {
    if (vurn::data_entries_per_track(sectors, g.slot_length) != g.per_track) continue;
    out->kind = vurn::KeyedKind::kDataFile;
    out->index_sectors = static_cast<std::uint8_t>(sectors);
    out->key_length = static_cast<std::uint8_t>(g.key_length);
    out->entry_length = static_cast<std::uint8_t>(g.slot_length);
    out->entries_per_track = static_cast<std::uint16_t>(g.per_track);
    out->hash_tracks = static_cast<std::uint16_t>(g.tracks);
    return true;
  }
  return false;
}

// What one step of the cached scan ended with.
enum class Scan { kDelivered, kEnd, kDirect, kFailed };

// Scans the cached tracks from c_rec + 1 for the next live record of file n
// and copies it to `area` (kPageBytes). kFailed leaves the condition in
// *code. Each track is read once, whole, under its index lock as a keyed
// read takes it (with NOWAIT a held lock is status 3): writers change a
// track's bytes only under that lock, so the copy holds no record half
// written. Every index entry is read by the library's decoder, which checks
// its record against the track's data area: an entry that says otherwise
// ends the read with 255, never a copy from outside it. Tracks are numbered
// as the library numbers them (up to 65,535).
Scan cache_read_key(std::uint8_t* area, int n, std::uint32_t flags, int* code) {
  const Geometry g = geometry_of(n);
  vurn::KeyedGeometry layout;
  if (g.per_track <= 0 || !index_geometry(g, &layout)) return Scan::kDirect;
  for (;;) {
    c_rec += 1;
    const int track = c_rec / g.per_track;
    const int slot = c_rec % g.per_track;
    if (c_rec < 0 || track >= g.tracks) {
      c_rec -= 1;
      return Scan::kEnd;
    }
    if (g_cache.file != n || g_cache.track_no != track) {
      const int nowait = (flags & kAccessNoWait) != 0 ? 1 : 0;
      if (cif_rdtrack_indexed(nowait, n, track, reinterpret_cast<char*>(g_cache.track.get())) == 0) {
        g_cache.file = kCacheNoFile;
        *code = c_status;
        return Scan::kFailed;
      }
      g_cache.file = n;
      g_cache.track_no = track;
    }
    const std::uint8_t* buffer = g_cache.track.get();
    const std::size_t at = vurn::index_entry_offset(static_cast<std::uint32_t>(slot), layout.entry_length);
    vurn::index_entry entry;
    if (at + layout.entry_length > static_cast<std::size_t>(kCacheTrackBytes) ||
        vurn::index_entry::decode(std::as_bytes(std::span(buffer + at, layout.entry_length)), layout, entry) !=
            vurn::FormatFault::kOk) {
      *code = 255;
      return Scan::kFailed;
    }
    if (entry.state == vurn::EntryState::kMoved) {
      c_rec -= 1;  // the library follows the pointer
      return Scan::kDirect;
    }
    if (entry.state != vurn::EntryState::kLive) continue;
    c_keyln = g.key_length;
    if (g.key_length != 0) {
      // The stored key up to its last byte, bit 7 cleared; a key length from
      // a damaged file header never runs past c_key.
      const std::span<const std::uint8_t> key = entry.key_bytes();
      const std::size_t k = std::min({key.size(), static_cast<std::size_t>(g.key_length), sizeof c_key - 1});
      for (std::size_t i = 0; i < k; ++i) c_key[i] = static_cast<char>(key[i] & 0x7F);
      c_key[k] = 0;
    }
    c_strl = static_cast<std::int32_t>(entry.record_length());
    std::memcpy(area, buffer + entry.offset_in_track(), entry.record_length());
    return Scan::kDelivered;
  }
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

const ReadCache& read_cache() { return g_cache; }

void read_cache_drop() {
  g_cache.state = 0;
  g_cache.track.reset();
  g_cache.file = kCacheNoFile;
}

int cached_read_key(std::uint8_t* area, int n, std::uint32_t flags) {
  char* buffer = reinterpret_cast<char*>(area);
  if ((flags & kAccessLockNext) != 0) {
    read_cache_drop();
    return c_rdkey(buffer, n, static_cast<int>(flags));
  }
  if (c_key[0] != 0 || file_entry(n)[0] != 0) return c_rdkey(buffer, n, static_cast<int>(flags));
  if (c_rec == 0) {
    g_cache.state = 1;
    g_cache.file = kCacheNoFile;
    if (!g_cache.track) {
      g_cache.track.reset(new (std::nothrow) std::uint8_t[kCacheTrackBytes]);
      if (!g_cache.track) g_cache.state = 0;
    }
  }
  if (g_cache.state != 1) return c_rdkey(buffer, n, static_cast<int>(flags));
  int code = 0;
  switch (cache_read_key(area, n, flags, &code)) {
    case Scan::kDelivered:
      c_status = 0;
      return 1;
    case Scan::kEnd:
    case Scan::kDirect:
      return c_rdkey(buffer, n, static_cast<int>(flags));
    case Scan::kFailed:
      break;
  }
  c_status = code;
  return 0;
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
  const bool scf_volume = file_entry(0)[0] != 255 && file_entry(0)[1] == vol;
  if (vol == 0 || vol == page().pvol || scf_volume) {
    page().status = 10;
    return 10;
  }
  c_vol = vol;
  const int ok = c_clvol();
  vurn_report(ok, "CLOSE VOLUME", -1);
  if (ok == 0 && page().status != 20) return page().status;
  for (int f = 0; f < kOpenFiles; ++f) {
    const std::uint8_t* e = file_entry(f);
    if (e[0] == 255 || e[3] == kElementDeviceDirectory || e[3] == kElementVolumeDirectory) continue;
    if (e[1] != vol) continue;
    // As CLOSE n: the record lock of a file that closes goes with it.
    if (lock_note.active != 0 && lock_note.file == f) rec_unlock_all();
    if (g_cache.file == f) read_cache_drop();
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
  if (g_cache.file == n) read_cache_drop();
  (void)c_close(n);  // closing a closed file is no error of the program
  file_entry(n)[0] = 255;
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
