// Client side of the shared volume and TFA tables (see shm_tables.h for the
// lock protocol).
#include "vurn/tables/shm_tables.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vurn/engine/engine_error.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_debug.h"
#include "vurn/format/shm_format.h"
#include "vurn/names/names.h"
#include "vurn/names/path_settings.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/host/sys_proc.h"
#include "vurn/host/sys_shm.h"

namespace vurn {
namespace {

ShmClient& shm() { return vurn_work.shm; }
int my_pid() { return static_cast<int>(vurn_work.pid); }

// ---- Table access --------------------------------------------------------
// Every slot index used below is checked against vol_capacity (fixed at
// attach from the segment's real size) or kTfaSlots, never against a count
// read back from shared memory alone.

vol_entry& vent(int slot) { return shm().vols->entries()[slot]; }
tfa_entry& tent(int n) { return shm().tfas->entries[n]; }

int vol_hi() { return std::clamp<int>(shm().vols->hivol, 0, shm().vol_capacity); }
int tfa_hi() { return std::clamp<int>(shm().tfas->tfhi, 0, kTfaSlots); }

bool vent_in_use(const vol_entry& e) { return e.vtname[0] != '\0'; }
bool tent_in_use(const tfa_entry& e) { return e.tfname[0] != '\0'; }

bool name_equals(const char (&field)[10], const char* name) {
  return std::strncmp(field, name, sizeof field) == 0;
}

void set_name(char (&field)[10], const char* name) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, name, sizeof field - 1);
}

void free_vent(int slot) {
  vol_entry& e = vent(slot);
  std::memset(e.vtname, 0, sizeof e.vtname);
  e.vtdev = 0;
  e.vtprot = -1;
  e.opncnt = 0;
  if (slot == shm().vols->hivol - 1) shm().vols->hivol = slot;
}

void free_tent(int n) {
  tfa_entry& e = tent(n);
  std::memset(e.tfname, 0, sizeof e.tfname);
  e.tfvol = 0;
  e.tfprot = -1;
  e.tfcnt = 0;
  if (n == shm().tfas->tfhi - 1) shm().tfas->tfhi = n;
}

// A protector that is gone gives back its protection and the use that came
// with it. Write lock held. True when the entry became free.
bool reap_vol_protector(int slot) {
  vol_entry& e = vent(slot);
  if (e.vtprot == -1 || e.vtprot == my_pid() || !pid_gone(e.vtprot)) return false;
  e.vtprot = -1;
  if (--e.opncnt > 0) return false;
  free_vent(slot);
  return true;
}

bool reap_tfa_protector(int n) {
  tfa_entry& e = tent(n);
  if (e.tfprot == -1 || e.tfprot == my_pid() || !pid_gone(e.tfprot)) return false;
  e.tfprot = -1;
  if (--e.tfcnt > 0) return false;
  free_tent(n);
  return true;
}

// The protector as readers see it: one that is gone counts as none.
int live_protector(int pid) { return (pid != -1 && pid != my_pid() && pid_gone(pid)) ? -1 : pid; }

// ---- Locks as scoped objects ----------------------------------------------

// Exclusive lock of one table for the life of the object.
class WriteLock {
 public:
  explicit WriteLock(TableLock& lock) : lock_(lock), result_(lock_shm_ma(lock_.fd, true)) {}
  ~WriteLock() {
    if (result_.is_ok()) (void)lock_shm_ma(lock_.fd, false);  // balanced by construction
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool ok() const { return result_.is_ok(); }
  // What taking the lock gave: success, or the failed lock call.
  Result result() const { return result_; }

 private:
  TableLock& lock_;
  Result result_;
};

// Shared lock of one table for the life of the object. Readers do not count.
class ReadLock {
 public:
  explicit ReadLock(TableLock& lock)
      // Inside this process's own exclusive lock the read lock would
      // downgrade it: read under the lock already held.
      : lock_(lock),
        nested_(lock_.depth > 0),
        result_(nested_ ? Result::ok() : fcntl_lock_ma(lock_.fd, LockType::kRead)) {}
  ~ReadLock() {
    if (result_.is_ok() && !nested_) (void)fcntl_lock_ma(lock_.fd, LockType::kUnlock);
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  bool ok() const { return result_.is_ok(); }
  Result result() const { return result_; }

 private:
  TableLock& lock_;
  bool nested_ = false;
  Result result_;
};

// Checks of KWE_DEBUG_VOLTBL around one volume-table operation.
class DebugScope {
 public:
  explicit DebugScope(const char* what) : what_(what) { shm_debug_check("begin", what_); }
  ~DebugScope() { shm_debug_check("end", what_); }
  DebugScope(const DebugScope&) = delete;
  DebugScope& operator=(const DebugScope&) = delete;

 private:
  const char* what_;
};

TableLock* lock_of_fd(int fd) {
  if (fd >= 0 && fd == shm().vol_lock.fd) return &shm().vol_lock;
  if (fd >= 0 && fd == shm().tfa_lock.fd) return &shm().tfa_lock;
  return nullptr;
}

// The asynchronous signals held while a table is changed.
constexpr int kHeldSignals[] = {SIGALRM, SIGCHLD, SIGHUP,  SIGINT, SIGPIPE,
                                SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

void hold_signals_ma() {
  shm().signals_held = true;
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kHeldSignals) sigaddset(&held, sig);
  sys_set_signal_mask(SIG_BLOCK, &held, &shm().saved_mask);
}

void release_signals_ma() {
  if (!shm().signals_held) return;
  shm().signals_held = false;
  sys_set_signal_mask(SIG_SETMASK, &shm().saved_mask, nullptr);
}

// ---- Attach helpers -------------------------------------------------------

// Opens (creating when missing) one lock file. -1 on failure.
int open_lock_file(const char* name) {
  const std::string path = path_settings().kwe + name;
  const int fd = sys_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd >= 0) {
    // Made here: give it the group's mode whatever the umask.
    if (!sys_fchmod(fd, 0660)) {
      sys_close(fd);
      return -1;
    }
    return fd;
  }
  if (errno != EEXIST) return -1;
  // Made by another process of the group, in a directory the group writes.
  return sys_open_shared(path.c_str(), O_RDWR, 0, SharedFileOwner::kGroup);
}

void sleep_ms(int ms) { sys_pause_us(static_cast<long>(ms) * 1000L); }

// Starts the user-number server in the background, as "tallyd -c", without
// a shell: an intermediate child starts it and ends at once, so the server
// is never this process's child.
void start_server() {
  const pid_t child = sys_fork();
  if (child < 0) return;
  if (child == 0) {
    if (sys_fork() == 0) {
      char arg0[] = "tallyd";
      char arg1[] = "-c";
      char* argv[] = {arg0, arg1, nullptr};
      sys_exec_or_exit(argv);
    }
    sys_exit_now(0);
  }
  int status;
  (void)sys_waitpid(child, status);  // the intermediate child ends at once
}

// The volume table, starting the server once when it is missing and giving
// it up to kServerStartWaitMs to create the tables.
int find_vol_table() {
  int id = sys_shmget(kVolTableKey, 0, 0);
  if (id >= 0) return id;
  start_server();
  constexpr int kStepMs = 50;
  for (int waited = 0; waited < kServerStartWaitMs; waited += kStepMs) {
    sleep_ms(kStepMs);
    id = sys_shmget(kVolTableKey, 0, 0);
    if (id >= 0) {
      // The server attaches its tables right after creating them: give the
      // TFA table the same chance.
      for (int w = 0; w < kServerStartWaitMs && sys_shmget(kTfaTableKey, 0, 0) < 0; w += kStepMs)
        sleep_ms(kStepMs);
      return id;
    }
  }
  return -1;
}

std::size_t segment_size(int id) {
  shmid_ds ds{};
  if (!sys_shm_stat(id, ds)) return 0;
  return ds.shm_segsz;
}

// Each give-back is tried on its own: a failed one does not stop the rest.
void give_back_uses() {
  for (int local = 0; local < kLocalVolumes; ++local) {
    if (shm().local_vol_map[local] < 0) continue;
    (void)closvol_ma(local);
  }
  int hi = 0;
  (void)tfa_hiwater_ma(hi);
  for (int n = 0; n < hi; ++n) (void)clostfa_ma(n);
}

}  // namespace

static_assert(kTfaSlots == kTfaTableEntries);

bool hold_signals_in_updates = true;

bool pid_gone(int pid) {
  if (pid <= 0) return false;
  return sys_process_gone(pid);
}

// ---- Locking -------------------------------------------------------------

Result fcntl_lock_ma(int fd, LockType type) {
  const LockKind kind = type == LockType::kRead    ? LockKind::kRead
                        : type == LockType::kWrite ? LockKind::kWrite
                                                   : LockKind::kUnlock;
  const bool locked = sys_lock_whole_file(fd, kind);
  if (!locked && type != LockType::kUnlock) return Result::host_now();
  return Result::ok();
}

Result lock_shm_ma(int fd, bool exclusive) {
  TableLock* lock = lock_of_fd(fd);
  if (exclusive) {
    if (lock == nullptr || lock->depth == 0) {
      if (const Result locked = fcntl_lock_ma(fd, LockType::kWrite); !locked.is_ok()) return locked;
    }
    if (shm().nesting == 0 && hold_signals_in_updates) hold_signals_ma();
    if (lock != nullptr) ++lock->depth;
    ++shm().nesting;
    return Result::ok();
  }
  if (shm().nesting == 0 || (lock != nullptr && lock->depth == 0)) return Result::vurn_now(VE_SHM_LOCK_UNDERFLOW);
  if (lock == nullptr || --lock->depth == 0) (void)fcntl_lock_ma(fd, LockType::kUnlock);
  if (--shm().nesting == 0) release_signals_ma();
  return Result::ok();
}

// ---- Attach and detach ---------------------------------------------------

int attach_shm_ma() {
  ShmClient& s = shm();
  init_local_voltbl();
  s.nesting = 0;
  s.vol_lock.depth = 0;
  s.tfa_lock.depth = 0;
  if (s.vol_lock.fd < 0) s.vol_lock.fd = open_lock_file(kVolLockFile);
  if (s.tfa_lock.fd < 0) s.tfa_lock.fd = open_lock_file(kTfaLockFile);
  if (s.vol_lock.fd < 0 || s.tfa_lock.fd < 0) return VE_SHM_LOCKFILES;

  if (s.vols == nullptr) {
    const int id = find_vol_table();
    if (id < 0) return VE_SHM_VOL_GET;
    void* at = sys_shmat(id);
    if (at == nullptr) return VE_SHM_VOL_ATTACH;
    auto* table = static_cast<vol_table*>(at);
    const std::size_t size = segment_size(id);
    const int numvols = table->numvols;
    if (numvols < kVolTableMinEntries || numvols > kVolTableMaxEntries || size < vol_table_size(numvols)) {
      sys_shmdt(at);
      errno = EINVAL;
      return VE_SHM_VOL_ATTACH;
    }
    s.vol_shmid = id;
    s.vols = table;
    s.vol_capacity = numvols;
  }
  if (s.tfas == nullptr) {
    const int id = sys_shmget(kTfaTableKey, 0, 0);
    if (id < 0) return VE_SHM_TFA_GET;
    void* at = sys_shmat(id);
    if (at == nullptr) return VE_SHM_TFA_ATTACH;
    if (segment_size(id) < sizeof(tfa_table)) {
      sys_shmdt(at);
      errno = EINVAL;
      return VE_SHM_TFA_ATTACH;
    }
    s.tfa_shmid = id;
    s.tfas = static_cast<tfa_table*>(at);
  }
  shm_debug_setup();
  return 0;
}

bool shm_attached() { return shm().vols != nullptr && shm().tfas != nullptr; }

int shm_numvols() { return shm().vol_capacity; }

void detach_shm_ma() {
  ShmClient& s = shm();
  if (shm_attached() && s.vol_lock.fd >= 0 && s.tfa_lock.fd >= 0) give_back_uses();
  forget_shm_ma();
}

void forget_shm_ma() {
  ShmClient& s = shm();
  if (s.vols != nullptr) sys_shmdt(s.vols);
  if (s.tfas != nullptr) sys_shmdt(s.tfas);
  s.vols = nullptr;
  s.tfas = nullptr;
  s.vol_shmid = s.tfa_shmid = -1;
  s.vol_capacity = 0;
  for (TableLock* lock : {&s.vol_lock, &s.tfa_lock}) {
    if (lock->fd >= 0) sys_close(lock->fd);
    *lock = TableLock{};
  }
  init_local_voltbl();
  s.held_tfas = TfaBitset{};
  release_signals_ma();
  s.nesting = 0;
  shm_debug_close();
}

// ---- Local volume map ----------------------------------------------------

void init_local_voltbl() { shm().local_vol_map.fill(-1); }

int local_to_global_vol(int local) {
  if (local < 0 || local >= kLocalVolumes) return -1;
  return shm().local_vol_map[local];
}

int find_local_vol(int slot) {
  for (int local = 0; local < kLocalVolumes; ++local)
    if (shm().local_vol_map[local] == slot) return local;
  return -1;
}

int alloc_local_vol(int slot) {
  auto& map = shm().local_vol_map;
  if (shm().vol_capacity <= kLocalVolumes) {
    // Local numbers equal slots.
    if (slot < 0 || slot >= kLocalVolumes || map[slot] != -1) return -1;
    map[slot] = slot;
    return slot;
  }
  for (int local = 0; local < kLocalVolumes; ++local) {
    if (map[local] == -1) {
      map[local] = slot;
      return local;
    }
  }
  return -1;
}

// ---- Volumes -------------------------------------------------------------

Result openvol_ma(const char* host_name, int device, int& local, int& slot) {
  local = -1;
  slot = -1;
  if (!shm_attached()) return Result::status(SharedTableStatus::kNoEntry);
  DebugScope debug("openvol_ma");
  WriteLock lock(shm().vol_lock);
  if (!lock.ok()) return lock.result();

  const int hi = vol_hi();
  int found = -1;
  int first_free = -1;
  for (int i = 0; i < hi; ++i) {
    const vol_entry& e = vent(i);
    if (!vent_in_use(e)) {
      if (first_free < 0) first_free = i;
    } else if (e.vtdev == device && name_equals(e.vtname, host_name)) {
      found = i;
      break;
    }
  }
  if (found >= 0 && reap_vol_protector(found)) {
    // Its last user was the protector that is gone: the entry starts anew.
    first_free = first_free < 0 ? found : std::min(first_free, found);
    found = -1;
  }
  bool fresh = false;
  if (found < 0) {
    if (first_free >= 0) {
      found = first_free;
    } else if (vol_hi() < shm().vol_capacity) {
      found = vol_hi();
      shm().vols->hivol = found + 1;
    } else {
      return Result::status(SharedTableStatus::kNoEntry);
    }
    vol_entry& e = vent(found);
    set_name(e.vtname, host_name);
    e.vtdev = static_cast<std::int16_t>(device);
    e.vtprot = -1;
    e.opncnt = 0;
    fresh = true;
  }
  vol_entry& e = vent(found);
  if (e.vtprot != -1 && e.vtprot != my_pid()) return Result::status(SharedTableStatus::kProtectedElsewhere);
  int number = find_local_vol(found);
  if (number < 0) {
    number = alloc_local_vol(found);
    if (number < 0) {
      if (fresh || e.opncnt == 0) free_vent(found);
      return Result::status(SharedTableStatus::kNoEntry);
    }
    ++e.opncnt;
  }
  local = number;
  slot = found;
  return Result::ok();
}

Result closvol_ma(int local) {
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached()) return Result::ok();
  DebugScope debug("closvol_ma");
  WriteLock lock(shm().vol_lock);
  if (!lock.ok()) return lock.result();
  shm().local_vol_map[local] = -1;
  if (slot >= shm().vol_capacity) return Result::ok();
  vol_entry& e = vent(slot);
  if (!vent_in_use(e)) return Result::ok();
  if (e.vtprot == my_pid()) e.vtprot = -1;
  if (--e.opncnt <= 0) {
    free_vent(slot);
    return Result::ok();
  }
  return Result::status(SharedTableStatus::kVolumeStillUsed);
}

Result shmvol_protect_ma(int local) {
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached() || slot >= shm().vol_capacity) return Result::status(SharedTableStatus::kNotHeld);
  {
    DebugScope debug("shmvol_protect_ma");
    WriteLock lock(shm().vol_lock);
    if (!lock.ok()) return lock.result();
    vol_entry& e = vent(slot);
    if (!vent_in_use(e)) return Result::status(SharedTableStatus::kNotHeld);
    reap_vol_protector(slot);
    if (e.opncnt != 1) return Result::status(SharedTableStatus::kInUseElsewhere);
    e.vtprot = my_pid();
  }
  // The protection is in place before the TFAs are looked at, so no other
  // process can open the volume, and with it a TFA, in between.
  const Result tfas = check_vol_tfas_ma(slot);
  if (!tfas.is_ok()) {
    // Taking the protection back may fail in turn; then that failure is
    // what the command reports.
    const Result undone = shmvol_unprotect_ma(local);
    return undone.is_ok() ? tfas : undone;
  }
  return Result::ok();
}

Result shmvol_unprotect_ma(int local) {
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached() || slot >= shm().vol_capacity) return Result::ok();
  DebugScope debug("shmvol_protect_ma");
  WriteLock lock(shm().vol_lock);
  if (!lock.ok()) return lock.result();
  vol_entry& e = vent(slot);
  if (vent_in_use(e) && e.vtprot == my_pid()) e.vtprot = -1;
  return Result::ok();
}

Result shmvol_delete_ma(int local, bool& deleted) {
  deleted = false;
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached() || slot >= shm().vol_capacity) return Result::ok();
  DebugScope debug("shmvol_delete_ma");
  WriteLock lock(shm().vol_lock);
  if (!lock.ok()) return lock.result();
  vol_entry& e = vent(slot);
  if (!vent_in_use(e) || e.vtprot != my_pid()) return Result::ok();
  free_vent(slot);
  shm().local_vol_map[local] = -1;
  deleted = true;
  return Result::ok();
}

Result shmvol_remove_ma(const char* host_name, int device, const std::function<Result()>& remove) {
  if (!shm_attached()) return remove();
  DebugScope debug("shmvol_delete_ma");
  WriteLock lock(shm().vol_lock);
  if (!lock.ok()) return lock.result();
  int slot = -1;
  for (int i = 0, hi = vol_hi(); i < hi && slot < 0; ++i) {
    const vol_entry& e = vent(i);
    if (vent_in_use(e) && e.vtdev == device && name_equals(e.vtname, host_name)) slot = i;
  }
  if (slot >= 0 && reap_vol_protector(slot)) slot = -1;
  const int local = slot >= 0 ? find_local_vol(slot) : -1;
  if (slot >= 0) {
    const vol_entry& e = vent(slot);
    const bool mine_alone = local >= 0 && e.vtprot == my_pid();
    if (!mine_alone && (local >= 0 || e.opncnt > 0)) return Result::status(SharedTableStatus::kOpenElsewhere);
  }
  if (const Result removed = remove(); !removed.is_ok()) return removed;
  if (local >= 0) {
    free_vent(slot);
    shm().local_vol_map[local] = -1;
  }
  return Result::ok();
}

Result vol_protected_by_me_ma(int local, int& protector, bool& mine) {
  protector = -1;
  mine = false;
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached() || slot >= shm().vol_capacity) return Result::ok();
  ReadLock lock(shm().vol_lock);
  if (!lock.ok()) return lock.result();
  const vol_entry& e = vent(slot);
  if (!vent_in_use(e)) return Result::ok();
  protector = live_protector(e.vtprot);
  mine = protector == my_pid();
  return Result::ok();
}

Result get_vol_slot_ma(int slot, int& device, char (&host_name)[10], bool& found) {
  found = false;
  if (!shm_attached() || slot < 0 || slot >= shm().vol_capacity) return Result::ok();
  ReadLock lock(shm().vol_lock);
  if (!lock.ok()) return lock.result();
  const vol_entry& e = vent(slot);
  if (!vent_in_use(e) || e.opncnt <= 0) return Result::ok();
  // Any member of the group can write the table: its device and name become
  // part of host paths only when they are what an open could have put there.
  char name[sizeof e.vtname];
  std::memcpy(name, e.vtname, sizeof name);
  name[sizeof name - 1] = '\0';
  if (e.vtdev < 0 || e.vtdev >= kVolDevices || !valid_host_name8(name)) return Result::ok();
  device = e.vtdev;
  std::memcpy(host_name, name, sizeof name);
  found = true;
  return Result::ok();
}

Result get_vol_entry_ma(int local, int& device, char (&host_name)[10], bool& found) {
  found = false;
  const int slot = local_to_global_vol(local);
  if (slot < 0) return Result::ok();
  return get_vol_slot_ma(slot, device, host_name, found);
}

Result vol_hiwater_ma(int& hi) {
  hi = 0;
  if (!shm_attached()) return Result::ok();
  ReadLock lock(shm().vol_lock);
  if (!lock.ok()) return lock.result();
  hi = vol_hi();
  return Result::ok();
}

Result check_vol_tfas_ma(int volume) {
  if (!shm_attached()) return Result::ok();
  ReadLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  const int hi = tfa_hi();
  for (int n = 0; n < hi; ++n) {
    const tfa_entry& e = tent(n);
    if (!tent_in_use(e) || e.tfvol != volume) continue;
    // A TFA whose only user was a protector that is gone blocks nothing.
    const int users = e.tfcnt - (live_protector(e.tfprot) != e.tfprot ? 1 : 0);
    if (users > 1 || (users == 1 && !bitset_test(shm().held_tfas, n)))
      return Result::status(SharedTableStatus::kTfaOpenElsewhere);
  }
  return Result::ok();
}

// ---- Text file areas -----------------------------------------------------

Result opentfa_ma(int local_vol, const char* tfa_name, int& tfa) {
  tfa = -1;
  if (local_to_global_vol(local_vol) < 0 || !shm_attached()) return Result::status(SharedTableStatus::kVolumeNotOpen);
  WriteLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  const int hi = tfa_hi();
  int n = -1;
  int first_free = -1;
  for (int i = 0; i < hi; ++i) {
    const tfa_entry& e = tent(i);
    if (!tent_in_use(e)) {
      if (first_free < 0) first_free = i;
    } else if (e.tfvol == local_vol && name_equals(e.tfname, tfa_name)) {
      n = i;
      break;
    }
  }
  if (n >= 0 && reap_tfa_protector(n)) {
    first_free = first_free < 0 ? n : std::min(first_free, n);
    n = -1;
  }
  if (n < 0) {
    if (first_free >= 0) {
      n = first_free;
    } else if (tfa_hi() < kTfaSlots) {
      n = tfa_hi();
      shm().tfas->tfhi = n + 1;
    } else {
      return Result::status(SharedTableStatus::kNoEntry);
    }
    tfa_entry& e = tent(n);
    set_name(e.tfname, tfa_name);
    e.tfvol = static_cast<std::int16_t>(local_vol);
    e.tfprot = -1;
    e.tfcnt = 0;
  }
  tfa_entry& e = tent(n);
  if (e.tfprot != -1 && e.tfprot != my_pid()) return Result::status(SharedTableStatus::kProtectedElsewhere);
  if (!bitset_test(shm().held_tfas, n)) {
    ++e.tfcnt;
    bitset_set(shm().held_tfas, n);
  }
  tfa = n;
  return Result::ok();
}

Result clostfa_ma(int tfa) {
  if (!shm_attached() || tfa < 0 || tfa >= kTfaSlots) return Result::ok();
  WriteLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  tfa_entry& e = tent(tfa);
  const bool held = bitset_test(shm().held_tfas, tfa);
  bitset_clear(shm().held_tfas, tfa);
  if (!tent_in_use(e)) return Result::ok();
  if (e.tfprot == my_pid()) e.tfprot = -1;
  if (held) --e.tfcnt;
  if (!reap_tfa_protector(tfa) && e.tfcnt <= 0) free_tent(tfa);
  if (tent_in_use(e)) return Result::status(SharedTableStatus::kTfaStillUsed);
  return Result::ok();
}

bool tfa_held_by_me(int tfa) { return bitset_test(shm().held_tfas, tfa); }

Result shmtfa_protect_ma(int tfa) {
  if (!shm_attached() || !bitset_test(shm().held_tfas, tfa)) return Result::status(SharedTableStatus::kNotHeld);
  WriteLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  tfa_entry& e = tent(tfa);
  if (!tent_in_use(e)) return Result::status(SharedTableStatus::kNotHeld);
  reap_tfa_protector(tfa);
  if (e.tfcnt >= 2) return Result::status(SharedTableStatus::kInUseElsewhere);
  e.tfprot = my_pid();
  return Result::ok();
}

namespace {

// Runs `change` on the entry when this process protects it.
template <typename Change>
Result change_own_tfa(int tfa, Change change) {
  if (!shm_attached() || tfa < 0 || tfa >= kTfaSlots) return Result::ok();
  WriteLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  tfa_entry& e = tent(tfa);
  if (!tent_in_use(e) || e.tfprot != my_pid()) return Result::ok();
  change(e);
  return Result::ok();
}

}  // namespace

Result shmtfa_unprotect_ma(int tfa) {
  return change_own_tfa(tfa, [](tfa_entry& e) { e.tfprot = -1; });
}

Result shmtfa_delete_ma(int tfa) {
  return change_own_tfa(tfa, [tfa](tfa_entry&) {
    free_tent(tfa);
    bitset_clear(shm().held_tfas, tfa);
  });
}

Result rename_tfa_ma(int tfa, const char* new_name) {
  return change_own_tfa(tfa, [new_name](tfa_entry& e) { set_name(e.tfname, new_name); });
}

Result tfa_protected_by_me_ma(int tfa, int& protector, bool& mine) {
  protector = -1;
  mine = false;
  if (!shm_attached() || tfa < 0 || tfa >= kTfaSlots) return Result::ok();
  ReadLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  const tfa_entry& e = tent(tfa);
  if (!tent_in_use(e)) return Result::ok();
  protector = live_protector(e.tfprot);
  mine = protector == my_pid();
  return Result::ok();
}

Result get_tfa_entry_ma(int tfa, int& volume, char (&name)[10], bool& found) {
  found = false;
  if (!shm_attached() || tfa < 0 || tfa >= kTfaSlots) return Result::ok();
  ReadLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  const tfa_entry& e = tent(tfa);
  if (!tent_in_use(e) || e.tfcnt <= 0) return Result::ok();
  char host[sizeof e.tfname];
  std::memcpy(host, e.tfname, sizeof host);
  host[sizeof host - 1] = '\0';
  if (!valid_host_name8(host)) return Result::ok();  // as for a volume's name
  volume = e.tfvol;
  std::memcpy(name, host, sizeof host);
  found = true;
  return Result::ok();
}

Result lookup_tfa_ma(int volume, const char* name, int& tfa) {
  tfa = -1;
  if (!shm_attached()) return Result::ok();
  ReadLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  const int hi = tfa_hi();
  for (int n = 0; n < hi; ++n) {
    const tfa_entry& e = tent(n);
    if (tent_in_use(e) && e.tfvol == volume && name_equals(e.tfname, name)) {
      tfa = n;
      break;
    }
  }
  return Result::ok();
}

Result tfa_hiwater_ma(int& hi) {
  hi = 0;
  if (!shm_attached()) return Result::ok();
  ReadLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  hi = tfa_hi();
  return Result::ok();
}

// ---- Release terminal ----------------------------------------------------

Result relterm_ma(int old_pid) {
  if (!shm_attached()) return Result::ok();
  {
    DebugScope debug("shmvol_relterm_ma");
    WriteLock lock(shm().vol_lock);
    if (!lock.ok()) return lock.result();
    for (int local = 0; local < kLocalVolumes; ++local) {
      const int slot = shm().local_vol_map[local];
      if (slot < 0 || slot >= shm().vol_capacity) continue;
      vol_entry& e = vent(slot);
      if (!vent_in_use(e)) continue;
      ++e.opncnt;
      if (e.vtprot == old_pid) e.vtprot = my_pid();
    }
  }
  WriteLock lock(shm().tfa_lock);
  if (!lock.ok()) return lock.result();
  const int hi = tfa_hi();
  for (int n = 0; n < hi; ++n) {
    if (!bitset_test(shm().held_tfas, n)) continue;
    tfa_entry& e = tent(n);
    if (!tent_in_use(e)) continue;
    ++e.tfcnt;
    if (e.tfprot == old_pid) e.tfprot = my_pid();
  }
  return Result::ok();
}

}  // namespace vurn
