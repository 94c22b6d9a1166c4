#include "vurn/dir/dir_read.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vurn/chan/vurn_fcb.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/host_paths.h"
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
NameCursor g_cursor;

std::uint32_t record_of(std::uint16_t block, int index) {
  return static_cast<std::uint32_t>(block - 1) * kTfadirEntriesPerBlock + static_cast<std::uint32_t>(index) + 1;
}

// The header lock of the index, held for the whole read.
class HeaderLock {
 public:
  explicit HeaderLock(int fd) : fd_(fd) {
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
  if (with_size) {
    const char* dir = getpaths_elem_path(pk, ch.volume, ch.name, static_cast<int>(FcbType::kTfaDir));
    if (dir == nullptr) return;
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
    pk.pk_status = 1;
    return;
  }
  if (r < 0) {
    pk.pk_status = 4;
    return;
  }
  const std::uint32_t block = (static_cast<std::uint32_t>(r) - 1) / kTfadirEntriesPerBlock + 1;
  if (block >= h.block_count) {
    pk.pk_status = 4;
    return;
  }
  tfadir_block b;
  if (!index_ok(pk, tfadir_read_block(ch.fd, h, static_cast<std::uint16_t>(block), b))) return;
  const tfadir_entry& e = b.entries[(static_cast<std::uint32_t>(r) - 1) % kTfadirEntriesPerBlock];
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
    if (steps >= h.block_count) {
      err_vurn(pk, VE_TFADIR_CORRUPT);
      return;
    }
    tfadir_block b;
    if (!index_ok(pk, tfadir_read_block(ch.fd, h, block, b))) return;
    for (int i = first; i < kTfadirEntriesPerBlock; ++i) {
      const tfadir_entry& e = b.entries[static_cast<std::size_t>(i)];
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
  std::uint32_t next = r + 1;
  const std::uint32_t start_block = (next - 1) / kTfadirEntriesPerBlock + 1;
  if (start_block >= h.block_count) {
    pk.pk_status = tfadir_cmd ? 4 : 2;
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
    next = block * kTfadirEntriesPerBlock + 1;
  }
  pk.pk_status = 2;
}

void tfa_directory(vurn_packet& pk, int chan, const vurn_fcb& ch) {
  const Cmd cmd = packet_cmd(pk);
  if (cmd == Cmd::kRdrec && pk.pk_arg != 0) {
    pk.pk_status = 6;
    return;
  }
  if (cmd != Cmd::kRdrec && pk.pk_recno < 0) {
    pk.pk_status = 4;
    return;
  }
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
  const std::uint32_t r = static_cast<std::uint32_t>(pk.pk_recno) % 65536;
  const bool with_size = cmd == Cmd::kRdkey;
  if (pk.pk_name != nullptr && pk.pk_name[0] != '\0')
    tfa_by_name(pk, chan, ch, h, r, with_size);
  else
    tfa_in_sequence(pk, ch, h, r, with_size, cmd == Cmd::kRdkeytfadir);
}

}  // namespace

void dirread_directory(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  const vurn_fcb& ch = vurn_work.fcb[static_cast<std::size_t>(chan)];
  switch (ch.type) {
    case FcbType::kTfaDir: tfa_directory(pk, chan, ch); return;
    default: err_vurn(pk, VE_NOT_PERMITTED); return;
  }
}

void install_directory_reader() { (void)set_directory_reader(dirread_directory); }

}  // namespace vurn
