/*
 * Answers record reads on directory channels by turning directory entries into fixed-size records.
 * install_directory_reader registers dirread_directory, which picks the path by channel type: a
 * TFA directory is read from its index file under a header lock, a volume or device directory from
 * the channel's host directory stream. A successful read ends in deliver or set_result, which fill
 * the caller's buffer and the packet's name, length and record number. To read on, a caller passes
 * the returned record number back in; for a named search in a TFA directory the process-wide
 * g_cursor holds the real position.
 */
#include "vurn/dir/dir_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <cerrno>
#include <cstring>
#include <string>

#include "vurn/element/element_ctrl.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/result.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/element_format.h"
#include "vurn/host/host_dir.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_lock.h"
#include "vurn/host/tree_open.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/element_suffix.h"
#include "vurn/names/names.h"
#include "vurn/names/path_settings.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/tfa_index.h"
#include "vurn/text/txtchan.h"

namespace vurn {
namespace {

// The entry a name search of this process found last, where a search with
// a record number goes on.
struct NameCursor {
  int chan = -1;
  std::uint16_t block = 0;
  int index = 0;
};
// One cursor serves all channels, so a named search that succeeds on another channel replaces it,
// and going on with the first one then gives kPkNoRecord. Block 0 means that nothing has been
// found yet.
NameCursor g_cursor;

// Numbers entries from 1 across blocks, which also count from 1: block 1, index 0 is record 1, and
// block 2, index 0 is kTfadirEntriesPerBlock + 1. tfa_rdrec does the reverse.
std::uint32_t record_of(std::uint16_t block, int index) {
  return static_cast<std::uint32_t>(block - 1) * kTfadirEntriesPerBlock + static_cast<std::uint32_t>(index) + 1;
}

// The header lock of the index, held for the whole read.
class HeaderLock {
 public:
  explicit HeaderLock(int fd) : fd_(fd) {
    // Waits for a write lock although the index is only read, so other holders of the header lock
    // are kept out until the destructor runs.
    ok_ = sys_lock_wait(fd_, LockKind::kWrite, 0, static_cast<std::int64_t>(kTfadirHeaderSize));
  }
  ~HeaderLock() {
    if (ok_) (void)sys_lock_try(fd_, LockKind::kUnlock, 0, static_cast<std::int64_t>(kTfadirHeaderSize));
  }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

// Turns a read result into a packet error: a host failure is reported from errno, so nothing may
// change errno between the read and this call; other failures count as a damaged index.
bool index_ok(vurn_packet& pk, IndexResult r) {
  if (r == IndexResult::kOk) return true;
  if (r == IndexResult::kHostError)
    err_errno(pk);
  else
    err_vurn(pk, VE_TFADIR_CORRUPT);
  return false;
}

// Fills the packet and the caller's buffer with the record of entry `e`.
void deliver(vurn_packet& pk, const vurn_fcb& ch, const tfadir_entry& e, std::uint32_t r, bool with_size) {
  std::uint8_t record[kTfaDirRecordSize] = {};
  record[8] = e.type;
  // Off for kRdkeytfadir, which then needs neither the path nor the host file. With a size, a
  // failed stat makes the whole read fail and leaves the buffer and pk_rname as they were.
  if (with_size) {
    const char* dir = nullptr;
    if (!ok_or_report(pk, getpaths_elem_path(ch.volume, ch.name, static_cast<int>(FcbType::kTfaDir), dir))) return;
    char name[kTfadirNameSize + 1];
    e.name_cstr(name);
    char digits[4] = {};
    if (e.numbered()) std::memcpy(digits, e.digits.data(), 3);
    const std::string path = std::string(dir) + "/" + txtchmng_host_name(name, digits);
    struct stat st {};
    if (!sys_stat(path.c_str(), st)) {
      err_internal(pk, VE_TFADIR_MISSING);
      return;
    }
    // Rounds up to whole kilobytes: 1 byte gives 1, 1025 bytes give 2. The next line caps the
    // value at 65535, so a huge file does not wrap to a small size in the two bytes.
    const std::uint64_t kb = (static_cast<std::uint64_t>(st.st_size) + 1023) / 1024;
    const std::uint16_t size = kb > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(kb);
    record[9] = static_cast<std::uint8_t>(size >> 8);
    record[10] = static_cast<std::uint8_t>(size & 0xFF);
  }
  if (pk.pk_buffer != nullptr) std::memcpy(pk.pk_buffer, record, sizeof record);
  char name[kTfadirNameSize + 1];
  e.name_cstr(name);
  std::memset(pk.pk_rname, 0, sizeof pk.pk_rname);
  std::memcpy(pk.pk_rname, name, std::strlen(name));
  pk.pk_keylen = kTfadirNameSize;
  pk.pk_code2 = kTfaDirRecordSize;
  pk.pk_rrecno = r;
}

void tfa_rdrec(vurn_packet& pk, const vurn_fcb& ch, const tfadir_header& h) {
  const std::int32_t r = pk.pk_recno;
  if (r == 0) {
    set_status(pk, DirReadStatus::kNoRecordHere);
    return;
  }
  if (r < 0) {
    set_status(pk, DirReadStatus::kOutOfRange);
    return;
  }
  // Undoes record_of: subtracting 1 first keeps the last entry of a block in that block. Block
  // numbers run from 1 to block_count - 1, so block_count itself is out of range.
  const std::uint32_t block = (static_cast<std::uint32_t>(r) - 1) / kTfadirEntriesPerBlock + 1;
  if (block >= h.block_count) {
    set_status(pk, DirReadStatus::kOutOfRange);
    return;
  }
  tfadir_block b;
  if (!index_ok(pk, tfadir_read_block(ch.fd, h, static_cast<std::uint16_t>(block), b))) return;
  const tfadir_entry& e = b.entries[(static_cast<std::uint32_t>(r) - 1) % kTfadirEntriesPerBlock];
  // A direct read does not move on to the next live entry; a slot that is not live is simply no
  // record.
  if (!e.live()) {
    pk.pk_status = kPkNoRecord;
    return;
  }
  deliver(pk, ch, e, static_cast<std::uint32_t>(r), true);
}

void tfa_by_name(vurn_packet& pk, int chan, const vurn_fcb& ch, const tfadir_header& h, std::uint32_t r,
                 bool with_size) {
  const std::string_view name(pk.pk_name, strnlen(pk.pk_name, kTfadirNameSize));
  const int chain = tfadir_chain(name);
  std::uint16_t block = h.chain_heads[static_cast<std::size_t>(chain)];
  int first = 0;
  // A nonzero r only says "go on"; the position comes from the cursor, and the chain head is set
  // aside. A cursor left by another channel is refused, since its block and index belong to a
  // different search.
  if (r != 0) {
    if (g_cursor.chan != chan || g_cursor.block == 0) {
      pk.pk_status = kPkNoRecord;
      return;
    }
    block = g_cursor.block;
    first = g_cursor.index + 1;
  } else if (block >= h.block_count) {
    err_vurn(pk, VE_TFADIR_CORRUPT);
    return;
  }
  for (std::uint32_t steps = 0; block != 0; ++steps) {
    // A chain can't hold more blocks than the file, so reaching this count means the links form a
    // loop; without the check a damaged index would keep the header lock for ever.
    if (steps >= h.block_count) {
      err_vurn(pk, VE_TFADIR_CORRUPT);
      return;
    }
    tfadir_block b;
    if (!index_ok(pk, tfadir_read_block(ch.fd, h, block, b))) return;
    for (int i = first; i < kTfadirEntriesPerBlock; ++i) {
      const tfadir_entry& e = b.entries[static_cast<std::size_t>(i)];
      // A never used slot ends the search, also for the blocks linked after it, while a slot that
      // was used but is no longer live is passed over.
      if (e.never_used()) {
        pk.pk_status = kPkNoRecord;
        return;
      }
      if (!e.live() || !tfadir_name_matches(e, name)) continue;
      g_cursor = NameCursor{chan, block, i};
      deliver(pk, ch, e, record_of(block, i), with_size);
      return;
    }
    first = 0;
    block = b.next;
  }
  pk.pk_status = kPkNoRecord;
}

void tfa_in_sequence(vurn_packet& pk, const vurn_fcb& ch, const tfadir_header& h, std::uint32_t r,
                     bool with_size, bool tfadir_cmd) {
  // r is the last record already delivered, so 0 starts at record 1.
  std::uint32_t next = r + 1;
  const std::uint32_t start_block = (next - 1) / kTfadirEntriesPerBlock + 1;
  if (start_block >= h.block_count) {
    set_status(pk, tfadir_cmd ? DirReadStatus::kOutOfRange : DirReadStatus::kNoFurther);
    return;
  }
  for (std::uint32_t block = start_block; block < h.block_count; ++block) {
    tfadir_block b;
    if (!index_ok(pk, tfadir_read_block(ch.fd, h, static_cast<std::uint16_t>(block), b))) return;
    for (int i = static_cast<int>((next - 1) % kTfadirEntriesPerBlock); i < kTfadirEntriesPerBlock; ++i) {
      const tfadir_entry& e = b.entries[static_cast<std::size_t>(i)];
      if (!e.live()) continue;
      deliver(pk, ch, e, record_of(static_cast<std::uint16_t>(block), i), with_size);
      return;
    }
    // First record of the following block, which makes the start index 0 there. With, say, 10
    // entries per block, r = 12 starts at block 2, index 2; after block 2, next is 21 and block 3
    // starts at index 0.
    next = block * kTfadirEntriesPerBlock + 1;
  }
  set_status(pk, DirReadStatus::kNoFurther);
}

void tfa_directory(vurn_packet& pk, int chan, const vurn_fcb& ch) {
  const Cmd cmd = packet_cmd(pk);
  if (cmd == Cmd::kRdrec && pk.pk_arg != 0) {
    set_status(pk, DirReadStatus::kLockRefused);
    return;
  }
  if (cmd != Cmd::kRdrec && pk.pk_recno < 0) {
    set_status(pk, DirReadStatus::kOutOfRange);
    return;
  }
  // Taken before the header is read, so that the block count, the chain heads and the blocks come
  // from one state of the index. The destructor releases it on each return below.
  HeaderLock lock(ch.fd);
  if (!lock.ok()) {
    err_errno(pk);
    return;
  }
  tfadir_header h;
  if (!index_ok(pk, tfadir_read_header(ch.fd, h))) return;
  if (cmd == Cmd::kRdrec) {
    tfa_rdrec(pk, ch, h);
    return;
  }
  // Only the low 16 bits count: 65536 becomes 0 and starts from the beginning, 65537 acts like 1.
  const std::uint32_t r = static_cast<std::uint32_t>(pk.pk_recno) % 65536;
  const bool with_size = cmd == Cmd::kRdkey;
  if (pk.pk_name != nullptr && pk.pk_name[0] != '\0')
    tfa_by_name(pk, chan, ch, h, r, with_size);
  else
    tfa_in_sequence(pk, ch, h, r, with_size, cmd == Cmd::kRdkeytfadir);
}

// ---- Device and volume directories ----------------------------------------

// Entries of a directory stream are numbered 1, 2, ... in stream order: the
// host's own positions are 64-bit values that need not fit a record number,
// so the ordinal stands in for them. Like the host positions they mean
// something only to the channel that read them.
struct StreamEntry {
  std::string name;
  std::uint32_t number = 0;
};

// Walks a directory stream from its start, once: a search through the
// entries from some number on reads the directory a single time instead of
// rewinding and counting again for every entry.
class EntryWalk {
 public:
  explicit EntryWalk(DIR* dir) : dir_(dir) {}
  // The entry numbered `number`; false at the end. Numbers asked for in
  // rising order continue the walk; a lower one starts it again.
  bool at(std::uint32_t number, StreamEntry& out) {
    // After entry 5, asking for 6 reads one more entry, while asking for 5 again rewinds and reads
    // five. Number 0 is never matched, since counting starts at 1, so it ends in false.
    if (!started_ || number <= read_) {
      ::rewinddir(dir_);
      read_ = 0;
      started_ = true;
    }
    for (;;) {
      errno = 0;
      const dirent* ent = ::readdir(dir_);
      if (ent == nullptr) return false;
      if (++read_ == number) {
        out = StreamEntry{ent->d_name, read_};
        return true;
      }
    }
  }

 private:
  DIR* dir_;
  std::uint32_t read_ = 0;
  bool started_ = false;
};

// The entry numbered `number` (rewinding and counting); false at the end.
bool entry_at(DIR* dir, std::uint32_t number, StreamEntry& out) { return EntryWalk(dir).at(number, out); }

bool dot_entry(const std::string& name) { return name == "." || name == ".."; }

// A high-bit copy of `text` into `out` (bit 7 on every byte but the last).
void put_hstr(std::uint8_t* out, const std::string& text) {
  // The clear bit 7 marks the end of an ASCII text: "AB" becomes 0xC1 0x42. No zero byte is
  // written, and the caller makes sure that the text fits.
  for (std::size_t i = 0; i < text.size(); ++i)
    out[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(text[i]) | (i + 1 < text.size() ? 0x80 : 0));
}

std::string mokal_of(const std::string& host) {
  char name[64] = {};
  (void)hostname_to_name(host.c_str(), name);
  return name;
}

std::string date_of(time_t t) {
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  return text;
}

void put_be16(std::uint8_t* out, std::uint64_t v) {
  const std::uint16_t x = v > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(v);
  out[0] = static_cast<std::uint8_t>(x >> 8);
  out[1] = static_cast<std::uint8_t>(x & 0xFF);
}

void set_result(vurn_packet& pk, const std::uint8_t* record, int size, const std::string& name, std::uint32_t r) {
  if (pk.pk_buffer != nullptr) std::memcpy(pk.pk_buffer, record, static_cast<std::size_t>(size));
  std::memset(pk.pk_rname, 0, sizeof pk.pk_rname);
  std::memcpy(pk.pk_rname, name.data(), std::min(name.size(), sizeof pk.pk_rname - 1));
  pk.pk_keylen = 8;
  pk.pk_code2 = static_cast<std::int16_t>(size);
  pk.pk_rrecno = r;
}

// The element of a volume directory entry: its MOKAL name and type, or 0
// for what is no element (unknown suffix, a library number link, the
// volume's own ".volume.dir").
int element_of(const std::string& host, std::string& name) {
  if (host.size() <= 4 || host == ".volume.dir") return 0;
  const int type = suffix_type(host.c_str());
  if (type == 0) return 0;
  const std::string stem = host.substr(0, host.size() - 4);
  // A stem such as ".12" is a library number link; ".1a" is not all digits and stays an element,
  // and size() > 1 keeps a lone "." out of this test.
  if (type == static_cast<int>(FcbType::kLibrary) && stem.size() > 1 && stem[0] == '.' &&
      stem.find_first_not_of("0123456789", 1) == std::string::npos)
    return 0;
  name = mokal_of(stem);
  return type;
}

// The 21-byte element record of `host` in volume directory `voldir`.
bool element_record(vurn_packet& pk, const vurn_fcb& ch, const std::string& voldir, const std::string& host,
                    int type, std::uint8_t (&rec)[21]) {
  std::memset(rec, 0, sizeof rec);
  const std::string path = voldir + "/" + host;
  struct stat st {};
  if (!sys_lstat(path.c_str(), st)) {  // a link put there tells nothing of its target
    err_errno(pk);
    return false;
  }
  const std::uint64_t tracks = static_cast<std::uint64_t>(st.st_size) / kTrackSize;
  rec[8] = static_cast<std::uint8_t>(type);
  if (type == static_cast<int>(FcbType::kTfaDir)) return true;
  put_be16(rec + 6, tracks);
  put_be16(rec + 11, tracks);
  const bool keyed = type == static_cast<int>(FcbType::kData) || type == static_cast<int>(FcbType::kDirectory);
  if (!keyed && type != static_cast<int>(FcbType::kLibrary)) return true;
  // Through this process's own descriptor of the file when a channel has
  // one: closing another would drop the locks held through it.
  OpenFcbMatch match;
  const std::string stem = host.substr(0, host.size() - 4);
  // Owns a descriptor only when one is opened here, so leaving the function never closes a
  // channel's own.
  UniqueFd own;
  int fd = -1;
  bool protects = false;
  if (find_open_fcb(kExcludeNone, ch.volume, stem.c_str(), 0, static_cast<FcbType>(type), match)) {
    fd = match.fd;
    protects = match.protected_flag;
  } else {
    own = UniqueFd(sys_open_tree(path.c_str(), O_RDONLY));
    if (!own.valid()) {
      err_errno(pk);
      return false;
    }
    fd = own.get();
  }
  if (keyed) {
    file_control_area area;
    if (!ok_or_report(pk, dctrl_read_locked(fd, protects, area))) return false;
    put_be16(rec + 11, area.hash_tracks);
    rec[13] = area.index_sectors;
    rec[14] = area.length_byte;
    rec[15] = area.key_byte;
    rec[16] = area.extension_flags;
    rec[17] = area.extension_increment;
    put_be16(rec + 18, area.extension_maximum);
    rec[20] = area.option_flags;
  } else {
    lib_control_area area;
    if (!ok_or_report(pk, lctrl_read(fd, area))) return false;
    rec[13] = area.control[0];
    rec[14] = area.control[1];
    rec[15] = area.control[2];
  }
  return true;
}

std::string volume_dir_of(vurn_packet& pk, int vol, bool& open) {
  int dev = 0;
  char host[10] = {};
  open = false;
  if (!ok_or_report(pk, volume_of_local(vol, dev, host, open)) || !open) return {};
  return path_settings().mokalpath + "/" + std::to_string(dev) + ".device/" + host;
}

void volume_directory(vurn_packet& pk, int chan, const vurn_fcb& ch) {
  (void)chan;
  const bool by_key = packet_cmd(pk) != Cmd::kRdrec;
  bool open = false;
  const std::string voldir = volume_dir_of(pk, ch.volume, open);
  if (!open) {
    // Keeps an error that volume_dir_of has already reported, such as a failed volume lookup; only
    // a packet still at kPkOk gets the not-open status.
    if (pk.pk_status == kPkOk) set_status(pk, by_key ? DirReadStatus::kVolumeNotOpen : DirReadStatus::kNoRecordHere);
    return;
  }
  std::uint8_t rec[21];
  StreamEntry e;
  if (!by_key) {
    // A read by number takes exactly this entry and does not search on: a dot entry or a host file
    // that is no element gives kNoRecordHere.
    if (!entry_at(ch.dir_stream, static_cast<std::uint32_t>(pk.pk_recno), e)) {
      set_status(pk, DirReadStatus::kNoFurther);
      return;
    }
    std::string name;
    const int type = dot_entry(e.name) ? 0 : element_of(e.name, name);
    if (type == 0) {
      set_status(pk, DirReadStatus::kNoRecordHere);
      return;
    }
    if (element_record(pk, ch, voldir, e.name, type, rec)) set_result(pk, rec, sizeof rec, name, e.number);
    return;
  }
  const std::string key = pk.pk_name == nullptr ? std::string() : std::string(pk.pk_name);
  EntryWalk walk(ch.dir_stream);
  // Starts one past the number given, so passing back pk_rrecno continues the search and 0 starts
  // it. An empty key takes the next element whatever its name.
  for (std::uint32_t k = static_cast<std::uint32_t>(pk.pk_recno) + 1;; ++k) {
    if (!walk.at(k, e)) {
      set_status(pk, DirReadStatus::kNoFurther);
      return;
    }
    std::string name;
    const int type = dot_entry(e.name) ? 0 : element_of(e.name, name);
    if (type == 0 || (!key.empty() && name != key)) continue;
    if (element_record(pk, ch, voldir, e.name, type, rec)) set_result(pk, rec, sizeof rec, name, e.number);
    return;
  }
}

std::string kind_text(const std::string& voldir) {
  struct stat st {};
  const PathSettings& s = path_settings();
  // The marker file is tested before the mount check, so it wins when both apply. Results of
  // is_mount_point other than 1 count as local.
  if (sys_stat((voldir + "/%mountpt.res").c_str(), st)) return s.unmounted;
  if (is_mount_point(voldir.c_str()) == 1) return s.remote;
  return s.local;
}

void volume_record(const std::string& voldir, const std::string& host, std::uint8_t (&rec)[80]) {
  std::memset(rec, 0, sizeof rec);
  put_hstr(rec, "LABEL");
  std::string kind = mokal_of(kind_text(voldir)).substr(0, 20);
  // Padding to 20 fills bytes 5 to 24 and puts the byte without bit 7 in the last column when the
  // text is shorter.
  kind.resize(20, ' ');
  put_hstr(rec + 5, kind);
  rec[25] = 0x20;
  struct stat st {};
  time_t when = 0;
  // The marker file's time is preferred, with the directory's own as second choice; if neither can
  // be read, when stays 0.
  if (sys_stat((voldir + "/%mountpt.res").c_str(), st) || sys_stat(voldir.c_str(), st)) when = st.st_mtime;
  put_hstr(rec + 26, date_of(when));
  put_hstr(rec + 34, "00/00/00");
  put_hstr(rec + 42, mokal_of(host).substr(0, 36));
}

void device_directory(vurn_packet& pk, const vurn_fcb& ch) {
  const bool by_key = packet_cmd(pk) != Cmd::kRdrec;
  const std::string devdir = path_settings().mokalpath + "/" + std::to_string(ch.device) + ".device";
  std::uint8_t rec[80];
  // Record 0 describes the device itself and exists only for kRdrec: device 7 gives "DEVICE07"
  // followed by dates. It is no stream entry, so the walk is not used.
  if (!by_key && pk.pk_recno == 0) {
    std::memset(rec, 0, sizeof rec);
    char name[16];
    std::snprintf(name, sizeof name, "DEVICE%02d", ch.device);
    put_hstr(rec, name);
    rec[8] = 0x20;
    struct stat st {};
    put_hstr(rec + 9, date_of(sys_stat(devdir.c_str(), st) ? st.st_mtime : 0));
    put_hstr(rec + 17, "00/00/00");
    set_result(pk, rec, sizeof rec, "LABEL", 0);
    return;
  }
  StreamEntry e;
  const std::string key = pk.pk_name == nullptr ? std::string() : std::string(pk.pk_name);
  EntryWalk walk(ch.dir_stream);
  // By key the search begins after the given entry; by number it begins at that entry, and the
  // branches below then end the read instead of moving on.
  for (std::uint32_t k = by_key ? static_cast<std::uint32_t>(pk.pk_recno) + 1 : static_cast<std::uint32_t>(pk.pk_recno);;
       ++k) {
    if (!walk.at(k, e)) {
      set_status(pk, DirReadStatus::kNoFurther);
      return;
    }
    if (dot_entry(e.name)) {
      if (!by_key) {
        set_status(pk, DirReadStatus::kNoRecordHere);
        return;
      }
      continue;
    }
    struct stat st {};
    if (!sys_stat((devdir + "/" + e.name).c_str(), st)) {
      err_errno(pk);
      return;
    }
    const std::string name = mokal_of(e.name);
    if (!S_ISDIR(st.st_mode) || (by_key && !key.empty() && name != key)) {
      if (!by_key) {
        set_status(pk, DirReadStatus::kNoRecordHere);
        return;
      }
      continue;
    }
    volume_record(devdir + "/" + e.name, e.name, rec);
    set_result(pk, rec, sizeof rec, name, e.number);
    return;
  }
}

void stream_directory(vurn_packet& pk, int chan, const vurn_fcb& ch) {
  if (pk.pk_opt != 0 && pk.pk_opt != 1) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  if (pk.pk_arg != 0 && packet_cmd(pk) != Cmd::kRdkeytfadir) {
    set_status(pk, DirReadStatus::kLockRefused);
    return;
  }
  // The readers below cast pk_recno to unsigned, so negative numbers have to stop here.
  if (pk.pk_recno < 0) {
    set_status(pk, DirReadStatus::kOutOfRange);
    return;
  }
  if (ch.dir_stream == nullptr) {
    // err_errno reports from errno, and no system call has failed here, so the code is set by
    // hand.
    errno = EBADF;
    err_errno(pk);
    return;
  }
  if (ch.type == FcbType::kVolumeDir)
    volume_directory(pk, chan, ch);
  else
    device_directory(pk, ch);
}

}  // namespace

void dirread_directory(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  const vurn_fcb& ch = vurn_work.fcb[static_cast<std::size_t>(chan)];
  switch (ch.type) {
    case FcbType::kTfaDir: tfa_directory(pk, chan, ch); return;
    case FcbType::kVolumeDir:
    case FcbType::kDeviceDir: stream_directory(pk, chan, ch); return;
    default: err_vurn(pk, VE_NOT_PERMITTED); return;
  }
}

void install_directory_reader() { (void)set_directory_reader(dirread_directory); }

}  // namespace vurn
