#include "vurn/tables/opener_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "vurn/engine/vurn_work.h"
#include "vurn/format/shm_format.h"
#include "vurn/host/appendf.h"
#include "vurn/host/diag_file.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/host/sys_proc.h"
#include "vurn/names/path_settings.h"

namespace vurn {
namespace {

static_assert(sizeof(opener_record::vol_slot) / sizeof(std::int32_t) == kLocalVolumes);
static_assert(sizeof(opener_record::tfa_held) == kTfaSlots);

// The records' directory is the group's: made with the set-group-ID bit so
// that every record belongs to the directory's group.
constexpr mode_t kRecordDirMode = 02770;
constexpr mode_t kRecordMode = 0660;

ShmClient& shm() { return vurn_work.shm; }

bool mine(const ShmClient& s) { return s.record_fd >= 0 && s.record_maker == sys_self_pid(); }

std::string name_of(int pid) { return std::to_string(pid); }

// A record name: a pid in decimal.
bool record_name(const char* name, int& pid) {
  if (name[0] < '1' || name[0] > '9') return false;
  long value = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 0x7fffffff) return false;
  }
  pid = static_cast<int>(value);
  return true;
}

// The records' directory, opened without following a link; made when
// missing. -1 when there is none to be had.
int open_directory() {
  const std::string path = path_settings().kwe + kOpenerDir;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // Made by the first process of the installation: nearly always there.
  // Outside the data tree: the opener records' folder.
  UniqueFd dir(sys_open(path.c_str(), kFlags));
  bool made = false;
  if (!dir.valid()) {
    if (errno != ENOENT) return -1;
    made = sys_mkdir(path.c_str(), kRecordDirMode);
    if (!made && errno != EEXIST) return -1;
    // Outside the data tree: the opener records' folder.
    dir = UniqueFd(sys_open(path.c_str(), kFlags));
    if (!dir.valid()) return -1;
  }
  // Made here: its mode whatever the umask, through the descriptor.
  if (made && !sys_fchmod(dir.get(), kRecordDirMode)) return -1;
  return dir.release();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes `name` from the directory when it still is the file open on `fd`.
void remove_if_still(int dir, const char* name, int fd) {
  struct stat named {};
  struct stat open {};
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !sys_fstat(fd, open)) return;
  if (same_file(named, open)) (void)::unlinkat(dir, name, 0);
}

// A record that cannot be kept right any more is removed, so that nobody
// takes back from it what it no longer tells truly.
void give_up_record() {
  ShmClient& s = shm();
  if (!mine(s)) return;
  remove_if_still(s.record_dir, name_of(static_cast<int>(vurn_work.pid)).c_str(), s.record_fd);
  sys_close(s.record_fd);
  s.record_fd = -1;
}

void write_field(std::size_t offset, const void* data, std::size_t size) {
  ShmClient& s = shm();
  if (!mine(s)) return;
  if (!sys_pwrite_all(s.record_fd, data, size, static_cast<std::int64_t>(offset))) give_up_record();
}

// The record is empty: it lists no use.
bool lists_nothing(const opener_record& r) {
  for (std::int32_t slot : r.vol_slot)
    if (slot >= 0) return false;
  for (std::uint8_t held : r.tfa_held)
    if (held != 0) return false;
  return true;
}

// Takes back the uses of `part` of the gone process whose record is `name`.
// kBusy when the record is locked or unusable.
RecordFound take_back_record(int dir, const char* name, int pid, TablePart part,
                             const std::function<void(int pid, int index)>& take_back) {
  const ShmClient& s = shm();
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? RecordFound::kNone : RecordFound::kBusy;
  if (!S_ISREG(st.st_mode)) return RecordFound::kBusy;
  // This process's own record is never opened a second time: closing that
  // descriptor would drop the lock that tells it alive.
  struct stat own {};
  if (s.record_fd >= 0 && sys_fstat(s.record_fd, own) && same_file(st, own)) return RecordFound::kBusy;
  // Outside the data tree: an opener record.
  UniqueFd fd(sys_open_at(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? RecordFound::kNone : RecordFound::kBusy;
  struct stat opened {};
  if (!sys_fstat(fd.get(), opened) || !S_ISREG(opened.st_mode)) return RecordFound::kBusy;
  // Its process holds this lock while it runs; so does a process taking
  // back its uses now.
  if (!sys_lock_try(fd.get(), LockKind::kWrite, 0, 0)) return RecordFound::kBusy;
  opener_record r {};
  const std::int64_t got = sys_pread_full(fd.get(), &r, sizeof r, 0);
  if (got < 0) return RecordFound::kBusy;
  if (got != static_cast<std::int64_t>(sizeof r) || std::memcmp(r.magic, kOpenerMagic, sizeof r.magic) != 0 ||
      r.pid != pid) {
    // Unlocked and no whole record: its maker was killed while making it
    // (one still making it finds it gone and makes it again).
    remove_if_still(dir, name, fd.get());
    return RecordFound::kNone;
  }
  bool written = true;
  if (part == TablePart::kVolumes) {
    for (int local = 0; local < kLocalVolumes && written; ++local) {
      const std::int32_t slot = r.vol_slot[local];
      if (slot < 0) continue;
      constexpr std::int32_t kNone = -1;
      written = sys_pwrite_all(fd.get(), &kNone, sizeof kNone,
                               static_cast<std::int64_t>(offsetof(opener_record, vol_slot) + 4 * static_cast<std::size_t>(local)));
      if (!written) break;
      r.vol_slot[local] = -1;
      take_back(pid, slot);
    }
  } else {
    for (int n = 0; n < kTfaSlots && written; ++n) {
      if (r.tfa_held[n] == 0) continue;
      constexpr std::uint8_t kNotHeld = 0;
      written = sys_pwrite_all(fd.get(), &kNotHeld, 1,
                               static_cast<std::int64_t>(offsetof(opener_record, tfa_held) + static_cast<std::size_t>(n)));
      if (!written) break;
      r.tfa_held[n] = 0;
      take_back(pid, n);
    }
  }
  if (written && lists_nothing(r)) remove_if_still(dir, name, fd.get());
  return RecordFound::kTaken;  // the lock goes with the descriptor
}

}  // namespace

void record_open_directory() {
  record_stop(false);
  shm().record_dir = open_directory();
}

namespace {

// Without a record a crash of this process leaves its volume and TFA counts
// held: said once in the error log, so that is not silent.
void no_record(const std::string& name, int err) {
  static bool said = false;
  if (said) return;
  said = true;
  std::string message;
  appendf(message, "no opener record %s%s/%s (%s): a crash of this process leaves its counts held",
          path_settings().kwe.c_str(), kOpenerDir, name.c_str(), std::strerror(err));
  shared_log_report(errlog_path(), message);
}

}  // namespace

void record_start(int pid) {
  ShmClient& s = shm();
  if (s.record_fd >= 0) {
    // One inherited through fork, or an earlier one: no longer this
    // process's to keep (closing it drops no lock of another process).
    sys_close(s.record_fd);
    s.record_fd = -1;
  }
  if (s.record_dir < 0) s.record_dir = open_directory();
  const std::string name = name_of(pid);
  if (s.record_dir < 0) {
    no_record(name, errno);
    return;
  }
  opener_record r {};
  std::memcpy(r.magic, kOpenerMagic, sizeof r.magic);
  r.pid = pid;
  for (std::int32_t& slot : r.vol_slot) slot = -1;
  // Until it is locked and written, another process may take the new file
  // for the leftover of a maker that was killed, and remove it: then it is
  // made again.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Outside the data tree: an opener record.
    UniqueFd fd(sys_open_at(s.record_dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kRecordMode));
    if (!fd.valid()) {
      no_record(name, errno);  // a file of this name, another's: never used
      return;
    }
    if (!sys_lock_try(fd.get(), LockKind::kWrite, 0, 0)) continue;
    if (!sys_fchmod(fd.get(), kRecordMode) || !sys_pwrite_all(fd.get(), &r, sizeof r, 0)) {
      const int err = errno;
      remove_if_still(s.record_dir, name.c_str(), fd.get());
      no_record(name, err);
      return;
    }
    // Still in the directory: a process that took it for a leftover has
    // removed it (only this process makes a file of this name, and none is
    // renamed), which leaves it without a link.
    struct stat made {};
    if (!sys_fstat(fd.get(), made) || made.st_nlink == 0) continue;
    s.record_fd = fd.release();
    s.record_maker = sys_self_pid();
    return;
  }
}

void record_stop(bool remove) {
  ShmClient& s = shm();
  if (s.record_fd >= 0) {
    if (remove && mine(s)) remove_if_still(s.record_dir, name_of(static_cast<int>(vurn_work.pid)).c_str(), s.record_fd);
    // An inherited descriptor holds no lock of this process: closing it
    // leaves the parent's lock alone.
    sys_close(s.record_fd);
    s.record_fd = -1;
  }
  if (s.record_dir >= 0) sys_close(s.record_dir);
  s.record_dir = -1;
}

void record_volume(int local, int slot) {
  if (local < 0 || local >= kLocalVolumes) return;
  const std::int32_t value = slot;
  write_field(offsetof(opener_record, vol_slot) + 4 * static_cast<std::size_t>(local), &value, sizeof value);
}

void record_tfa(int tfa, bool held) {
  if (tfa < 0 || tfa >= kTfaSlots) return;
  const std::uint8_t value = held ? 1 : 0;
  write_field(offsetof(opener_record, tfa_held) + static_cast<std::size_t>(tfa), &value, sizeof value);
}

bool list_other_records(std::vector<std::string>& names) {
  names.clear();
  const int dir = shm().record_dir;
  if (dir < 0) return false;
  (void)sys_dir_names(dir, names);
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    int owner = 0;
    return record_name(name.c_str(), owner) && owner != static_cast<int>(vurn_work.pid);
  });
}

RecordFound reclaim_records(TablePart part, int pid, const std::function<void(int pid, int index)>& take_back,
                            const std::vector<std::string>* listed) {
  const int dir = shm().record_dir;
  if (dir < 0) return RecordFound::kNone;
  if (pid > 0) return take_back_record(dir, name_of(pid).c_str(), pid, part, take_back);
  std::vector<std::string> own_list;
  if (listed == nullptr) (void)sys_dir_names(dir, own_list);
  const std::vector<std::string>& names = listed != nullptr ? *listed : own_list;
  for (const std::string& name : names) {
    int owner = 0;
    if (!record_name(name.c_str(), owner) || owner == static_cast<int>(vurn_work.pid)) continue;
    (void)take_back_record(dir, name.c_str(), owner, part, take_back);
  }
  return RecordFound::kNone;
}

}  // namespace vurn
