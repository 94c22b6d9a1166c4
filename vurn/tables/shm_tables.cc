// Client side of the shared volume and TFA tables (see shm_tables.h for the
// lock protocol): the locks, the local volume map, and the operations on
// volumes and text file areas. Attaching is shm_attach.cc; taking back the
// uses of processes that are gone, shm_reclaim.cc.
#include "vurn/tables/shm_tables.h"

#include <signal.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/shm_format.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/host/sys_proc.h"
#include "vurn/host/sys_shm.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/names.h"
#include "vurn/tables/opener_record.h"
#include "vurn/tables/shm_debug.h"
#include "vurn/tables/shm_table.h"

namespace vurn {
using namespace shm_table;

namespace {

// What the current command found of one local volume (VolumeLookupScope).
struct VolumeMemo {
  int depth = 0;   // scopes open
  int local = -1;  // -1: nothing kept
  int slot = -1;
  int device = 0;
  char host_name[10] = {};
};
// One memo for the whole process, filled by volume_of_local while a VolumeLookupScope is open. A
// change another process makes to the entry meanwhile shows once the memo is dropped.
VolumeMemo g_volume_memo;

// Resetting the local number is enough: a look-up reaches the comparison with a number of 0 or
// more, so -1 matches none and the other fields may stay stale.
void forget_volume_lookup() { g_volume_memo.local = -1; }

// Finds the nesting state that goes with a lock file. Null means the descriptor belongs to neither
// table, and table_write_lock then counts it in the common nesting alone.
TableLock* lock_of_fd(int fd) {
  if (fd >= 0 && fd == shm().vol_lock.fd) return &shm().vol_lock;
  if (fd >= 0 && fd == shm().tfa_lock.fd) return &shm().tfa_lock;
  return nullptr;
}

// The asynchronous signals held while a table is changed.
constexpr int kHeldSignals[] = {SIGALRM, SIGCHLD, SIGHUP,  SIGINT, SIGPIPE,
                                SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

// Keeps the mask in force before, so that release_signals can put back exactly that. A second call
// before the release would save the blocked mask over it, hence the call at nesting 0 only.
void hold_signals() {
  shm().signals_held = true;
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kHeldSignals) sigaddset(&held, sig);
  sys_set_signal_mask(SIG_BLOCK, &held, &shm().saved_mask);
}

// Restores the saved mask rather than unblocking the list, so a signal the caller had blocked
// itself stays blocked. Without held signals it does nothing, which lets forget_tables call it in
// any state.
void release_signals() {
  if (!shm().signals_held) return;
  shm().signals_held = false;
  sys_set_signal_mask(SIG_SETMASK, &shm().saved_mask, nullptr);
}

bool any_owner(int) { return true; }
bool device_in_range(int device) { return device >= 0 && device < kVolDevices; }

}  // namespace

static_assert(kTfaSlots == kTfaTableEntries);

// Read when the outermost lock is taken. The release goes by signals_held instead, so changing
// this while a lock is held still restores the mask.
bool hold_signals_in_updates = true;

// ---- Locking -------------------------------------------------------------

Result lock_table_file(int fd, LockType type) {
  const LockKind kind = type == LockType::kRead    ? LockKind::kRead
                        : type == LockType::kWrite ? LockKind::kWrite
                                                   : LockKind::kUnlock;
  // A failed unlock is not reported; a failed read or write lock comes back as the host's error.
  const bool locked = sys_lock_whole_file(fd, kind);
  if (!locked && type != LockType::kUnlock) return Result::host_now();
  return Result::ok();
}

// Locks nest per table through `depth`, and over both tables through `nesting`. Two nested takes
// of one table give depth 1, then 2, with one file lock; the first release goes back to 1 and
// keeps the file locked, the second unlocks it. Each successful take needs its release, which
// WriteLock sees to.
Result table_write_lock(int fd, bool exclusive) {
  TableLock* lock = lock_of_fd(fd);
  if (exclusive) {
    // This process may change the volume table now: a look-up kept by the
    // command is read again.
    if (lock == nullptr || lock == &shm().vol_lock) forget_volume_lookup();
    if (lock == nullptr || lock->depth == 0) {
      if (const Result locked = lock_table_file(fd, LockType::kWrite); !locked.is_ok()) return locked;
    }
    // After the file lock, so a failed lock returns with the counts and the signal mask as they
    // were.
    if (shm().nesting == 0 && hold_signals_in_updates) hold_signals();
    if (lock != nullptr) ++lock->depth;
    ++shm().nesting;
    return Result::ok();
  }
  // A release without its take is refused before any count changes; otherwise the counts would go
  // negative and the next take would skip the file lock.
  if (shm().nesting == 0 || (lock != nullptr && lock->depth == 0)) return Result::vurn_now(VE_SHM_LOCK_UNDERFLOW);
  if (lock == nullptr || --lock->depth == 0) (void)lock_table_file(fd, LockType::kUnlock);
  // The signals stay held until the last lock of either table is gone, not just this one.
  if (--shm().nesting == 0) release_signals();
  return Result::ok();
}

// ---- Forgetting inherited tables ---------------------------------------------
// Beside the locks, whose state it drops; attaching and detaching are
// vurn/tables/shm_attach.cc.

void forget_tables() {
  // Drops this process's view without touching the shared counts: the uses in the tables stay as
  // they are. Descriptors, maps, held bits and lock counts go together, since any one left behind
  // would refer to tables no longer mapped.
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
  // A lock may have been held when the state was inherited, and with it the signals; the counts
  // are reset without a normal release, so the mask is restored here.
  release_signals();
  s.nesting = 0;
  shm_debug_close();
  record_stop(false);
}

// ---- Local volume map ----------------------------------------------------

void init_local_voltbl() {
  shm().local_vol_map.fill(-1);
  forget_volume_lookup();
}

// The slot is not compared with the table's capacity here; callers that index the table with it do
// that themselves.
int local_to_global_vol(int local) {
  if (local < 0 || local >= kLocalVolumes) return -1;
  return shm().local_vol_map[local];
}

// Expects a slot of 0 or more: -1 marks a free number in the map and would match the first of
// those.
int find_local_vol(int slot) {
  for (int local = 0; local < kLocalVolumes; ++local)
    if (shm().local_vol_map[local] == slot) return local;
  return -1;
}

// In a table no larger than the map, slot 5 gets number 5 or nothing. In a larger one the lowest
// free number is taken: with 0 and 1 in use, slot 40 gets number 2. -1 when no number is to be
// had.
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

namespace {

// Volume slots this process holds: by local number (local_vol_map).
bool volume_used_by_others(std::int32_t users) { return users != 1; }

}  // namespace

// opncnt counts processes, not opens: a volume already in the local map gives back its number and
// leaves the count alone. Claim, count, map and opener record all change under one write lock.
Result open_volume_entry(const char* host_name, int device, int& local, int& slot) {
  local = -1;
  slot = -1;
  if (!shm_attached()) return Result::status(SharedTableStatus::kNoEntry);
  DebugScope debug("openvol_ma");
  const Table<vol_entry> table = volumes();
  WriteLock lock(table.lock);
  if (!lock.ok()) return lock.result();
  bool fresh = false;
  int found = table.claim(device, host_name, fresh);
  // A full table may hold entries of processes that are gone.
  if (found < 0 && table.reclaim_gone()) found = table.claim(device, host_name, fresh);
  if (found < 0) return Result::status(SharedTableStatus::kNoEntry);
  vol_entry& e = table.at(found);
  // Checked before anything is counted, so a refusal leaves nothing to undo. A new entry has no
  // protector and passes.
  if (e.vtprot != -1 && e.vtprot != my_pid()) return Result::status(SharedTableStatus::kProtectedElsewhere);
  int number = find_local_vol(found);
  if (number < 0) {
    number = alloc_local_vol(found);
    if (number < 0) {
      // Without a local number the claimed entry would stay in the table with no user, so it is
      // freed again; an entry others count on is left.
      if (fresh || e.opncnt == 0) table.free(found);
      return Result::status(SharedTableStatus::kNoEntry);
    }
    ++e.opncnt;
    record_volume(number, found);
  }
  local = number;
  slot = found;
  return Result::ok();
}

// Ends this process's use in one call, however often the volume was opened. kVolumeStillUsed
// reports that other uses remain; the close itself is done.
Result close_volume_entry(int local) {
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached()) return Result::ok();
  DebugScope debug("closvol_ma");
  const Table<vol_entry> table = volumes();
  WriteLock lock(table.lock);
  if (!lock.ok()) return lock.result();
  // The number and its record go first, so they are given up even when the shared entry proves to
  // be free already.
  shm().local_vol_map[local] = -1;
  record_volume(local, -1);
  if (slot >= table.capacity) return Result::ok();
  vol_entry& e = table.at(slot);
  if (!table.in_use(e)) return Result::ok();
  if (e.vtprot == my_pid()) e.vtprot = -1;
  if (--e.opncnt <= 0) {
    table.free(slot);
    return Result::ok();
  }
  return Result::status(SharedTableStatus::kVolumeStillUsed);
}

// Protects first, then looks at the volume's TFAs, and takes the protection back if one is open
// elsewhere. The two table locks are taken one after the other, since neither may be requested
// while the other is held.
Result protect_volume_entry(int local) {
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached() || slot >= shm().vol_capacity) return Result::status(SharedTableStatus::kNotHeld);
  // Set before the attempt, and left set when the attempt fails or is undone.
  shm().protected_volumes = true;
  {
    DebugScope debug("shmvol_protect_ma");
    if (const Result r = volumes().protect(slot, volume_used_by_others); !r.is_ok()) return r;
  }
  // The protection is in place before the TFAs are looked at, so no other
  // process can open the volume, and with it a TFA, in between. A TFA of
  // it may be held by a process that is gone.
  Result tfas_open = check_volume_tfas(slot);
  if (tfas_open.is(SharedTableStatus::kTfaOpenElsewhere)) {
    bool reclaimed = false;
    {
      // This lock ends with its block: unprotect_volume_entry may follow, and it needs the volume
      // lock.
      const Table<tfa_entry> table = tfas();
      WriteLock lock(table.lock);
      reclaimed = lock.ok() && table.reclaim_gone();
    }
    if (reclaimed) tfas_open = check_volume_tfas(slot);
  }
  if (!tfas_open.is_ok()) {
    // Taking the protection back may fail in turn; then that failure is
    // what the command reports.
    const Result undone = unprotect_volume_entry(local);
    return undone.is_ok() ? tfas_open : undone;
  }
  return Result::ok();
}

// Succeeds without a change when another process, or none, is the protector.
Result unprotect_volume_entry(int local) {
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached() || slot >= shm().vol_capacity) return Result::ok();
  DebugScope debug("shmvol_protect_ma");
  return volumes().change_own(slot, [](vol_entry& e) { e.vtprot = -1; });
}

// The result is also ok when this process does not protect the entry and nothing happens;
// `deleted` tells the two apart. Since protect_volume_entry admits a sole user and protection
// keeps new ones out, the entry can be freed without regard to its count.
Result delete_volume_entry(int local, bool& deleted) {
  deleted = false;
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached() || slot >= shm().vol_capacity) return Result::ok();
  DebugScope debug("shmvol_delete_ma");
  const Table<vol_entry> table = volumes();
  return table.change_own(slot, [&](vol_entry&) {
    record_volume(local, -1);
    table.free(slot);
    shm().local_vol_map[local] = -1;
    deleted = true;
  });
}

// Runs `remove` under the volume write lock, so no process can open the volume between the check
// and the removal. Without shared tables there is nobody to check against and `remove` runs alone.
Result delete_volume_by_name(const char* host_name, int device, const std::function<Result()>& remove) {
  if (!shm_attached()) return remove();
  DebugScope debug("shmvol_delete_ma");
  const Table<vol_entry> table = volumes();
  WriteLock lock(table.lock);
  if (!lock.ok()) return lock.result();
  int slot = -1;
  int local = -1;
  // Open elsewhere: once more after taking back what processes that are
  // gone still hold.
  const auto open_elsewhere = [&] {
    // Slot and local number are worked out afresh on each call, because taking back uses may have
    // freed the entry.
    slot = table.find(device, host_name);
    if (slot >= 0 && table.reap(slot)) slot = -1;
    local = slot >= 0 ? find_local_vol(slot) : -1;
    if (slot < 0) return false;
    const vol_entry& e = table.at(slot);
    const bool mine_alone = local >= 0 && e.vtprot == my_pid();
    // Held here and protected here passes. Held here without protection counts as open, even with
    // an opncnt of 1. Not held here, any user blocks.
    return !mine_alone && (local >= 0 || e.opncnt > 0);
  };
  // The second look is taken only if something was reclaimed; otherwise the first answer stands.
  if (open_elsewhere() && (!table.reclaim_gone() || open_elsewhere()))
    return Result::status(SharedTableStatus::kOpenElsewhere);
  // A failed removal returns before the entry, its record and the local map are touched, so the
  // volume stays open here.
  if (const Result removed = remove(); !removed.is_ok()) return removed;
  if (local >= 0) {
    record_volume(local, -1);
    table.free(slot);
    shm().local_vol_map[local] = -1;
  }
  return Result::ok();
}

Result volume_protector(int local, int& protector, bool& mine) {
  protector = -1;
  mine = false;
  const int slot = local_to_global_vol(local);
  if (slot < 0 || !shm_attached() || slot >= shm().vol_capacity) return Result::ok();
  return volumes().protector_of(slot, protector, mine);
}

// Takes a slot of the shared table, not a local number; volume_of_local does the translation. An
// ok result with `found` false means no usable entry, and the outputs are then unset.
Result volume_at_slot(int slot, int& device, char (&host_name)[10], bool& found) {
  found = false;
  if (!shm_attached() || slot < 0 || slot >= shm().vol_capacity) return Result::ok();
  return volumes().read(slot, device, host_name, found, device_in_range);
}

VolumeLookupScope::VolumeLookupScope() {
  // Scopes nest: the outermost one starts with an empty memo and drops it at its end, while inner
  // ones share what has been kept.
  if (g_volume_memo.depth++ == 0) forget_volume_lookup();
}

VolumeLookupScope::~VolumeLookupScope() {
  if (--g_volume_memo.depth == 0) forget_volume_lookup();
}

Result volume_of_local(int local, int& device, char (&host_name)[10], bool& found) {
  found = false;
  const int slot = local_to_global_vol(local);
  if (slot < 0) return Result::ok();
  VolumeMemo& memo = g_volume_memo;
  // The slot is compared too: a local number closed and opened again may stand for another volume.
  // A hit spares the read lock and the table.
  if (memo.depth > 0 && memo.local == local && memo.slot == slot) {
    device = memo.device;
    std::memcpy(host_name, memo.host_name, sizeof host_name);
    found = true;
    return Result::ok();
  }
  const Result looked_up = volume_at_slot(slot, device, host_name, found);
  // Only a volume that was found is kept; a miss or a failed lock is tried again at the next call.
  if (memo.depth > 0 && looked_up.is_ok() && found) {
    memo.local = local;
    memo.slot = slot;
    memo.device = device;
    std::memcpy(memo.host_name, host_name, sizeof memo.host_name);
  }
  return looked_up;
}

Result volume_high_water(int& hi) {
  hi = 0;
  if (!shm_attached()) return Result::ok();
  return volumes().high_water(hi);
}

// Passes when the TFAs of `volume` have no users but this process. It holds a read lock and so
// cannot reap; the use of a gone protector is merely subtracted.
Result check_volume_tfas(int volume) {
  if (!shm_attached()) return Result::ok();
  const Table<tfa_entry> table = tfas();
  ReadLock lock(table.lock);
  if (!lock.ok()) return lock.result();
  for (int n = 0, hi = table.high(); n < hi; ++n) {
    const tfa_entry& e = table.at(n);
    if (!table.in_use(e) || e.tfvol != volume) continue;
    // A TFA whose only user was a protector that is gone blocks nothing.
    const int users = e.tfcnt - (live_protector(e.tfprot) != e.tfprot ? 1 : 0);
    // With tfcnt 2 and a gone protector, one user is left: it passes if the held bit says that is
    // this process, and blocks otherwise. Two or more left include another process in any case.
    if (users > 1 || (users == 1 && !bitset_test(shm().held_tfas, n)))
      return Result::status(SharedTableStatus::kTfaOpenElsewhere);
  }
  return Result::ok();
}

// ---- Text file areas -----------------------------------------------------

namespace {

// TFA slots this process holds: one bit each (held_tfas).
bool tfa_used_by_others(std::int32_t users) { return users >= 2; }
bool tfa_number_ok(int tfa) { return tfa >= 0 && tfa < kTfaSlots; }

}  // namespace

// The volume must be open in this process first. As with volumes, tfcnt counts processes: the bit
// in held_tfas makes a repeated open return the same number without counting again.
Result open_tfa_entry(int local_vol, const char* tfa_name, int& tfa) {
  tfa = -1;
  if (local_to_global_vol(local_vol) < 0 || !shm_attached()) return Result::status(SharedTableStatus::kVolumeNotOpen);
  const Table<tfa_entry> table = tfas();
  WriteLock lock(table.lock);
  if (!lock.ok()) return lock.result();
  bool fresh = false;
  int n = table.claim(local_vol, tfa_name, fresh);
  if (n < 0 && table.reclaim_gone()) n = table.claim(local_vol, tfa_name, fresh);
  if (n < 0) return Result::status(SharedTableStatus::kNoEntry);
  tfa_entry& e = table.at(n);
  if (e.tfprot != -1 && e.tfprot != my_pid()) return Result::status(SharedTableStatus::kProtectedElsewhere);
  if (!bitset_test(shm().held_tfas, n)) {
    ++e.tfcnt;
    bitset_set(shm().held_tfas, n);
    record_tfa(n, true);
  }
  tfa = n;
  return Result::ok();
}

// Gives up this process's use and protection, then frees the entry if nobody is left.
// kTfaStillUsed says that others still have it.
Result close_tfa_entry(int tfa) {
  if (!shm_attached() || !tfa_number_ok(tfa)) return Result::ok();
  const Table<tfa_entry> table = tfas();
  WriteLock lock(table.lock);
  if (!lock.ok()) return lock.result();
  tfa_entry& e = table.at(tfa);
  // Read before the bit is cleared, because the record and the count below may be given back only
  // for a use that was really taken.
  const bool held = bitset_test(shm().held_tfas, tfa);
  bitset_clear(shm().held_tfas, tfa);
  if (held) record_tfa(tfa, false);
  if (!table.in_use(e)) return Result::ok();
  if (e.tfprot == my_pid()) e.tfprot = -1;
  if (held) --e.tfcnt;
  // With tfcnt 2, ours and a gone protector's, the decrement leaves 1 and reap brings it to 0 and
  // frees the entry. When reap has freed it, the second test is skipped.
  if (!table.reap(tfa) && e.tfcnt <= 0) table.free(tfa);
  if (table.in_use(e)) return Result::status(SharedTableStatus::kTfaStillUsed);
  return Result::ok();
}

bool tfa_held_by_me(int tfa) { return bitset_test(shm().held_tfas, tfa); }

bool any_tfa_held() {
  const TfaBitset& held = shm().held_tfas;
  return std::any_of(held.words.begin(), held.words.end(), [](std::uint64_t w) { return w != 0; });
}

bool volumes_protected_here() { return shm().protected_volumes; }

// Needs the TFA open here: the held use accounts for one of the users, so a count of 2 or more
// means somebody else.
Result protect_tfa_entry(int tfa) {
  if (!shm_attached() || !bitset_test(shm().held_tfas, tfa)) return Result::status(SharedTableStatus::kNotHeld);
  return tfas().protect(tfa, tfa_used_by_others);
}

Result unprotect_tfa_entry(int tfa) {
  if (!shm_attached() || !tfa_number_ok(tfa)) return Result::ok();
  return tfas().change_own(tfa, [](tfa_entry& e) { e.tfprot = -1; });
}

// Protection is the condition, as for volumes; without it the entry, the bit and the record stay
// and the result is ok.
Result delete_tfa_entry(int tfa) {
  if (!shm_attached() || !tfa_number_ok(tfa)) return Result::ok();
  const Table<tfa_entry> table = tfas();
  return table.change_own(tfa, [&](tfa_entry&) {
    if (bitset_test(shm().held_tfas, tfa)) record_tfa(tfa, false);
    table.free(tfa);
    bitset_clear(shm().held_tfas, tfa);
  });
}

// The name is cut to 9 characters and padded with zeros, so it stays terminated. Without this
// process's protection it is left as it is.
Result rename_tfa_entry(int tfa, const char* new_name) {
  if (!shm_attached() || !tfa_number_ok(tfa)) return Result::ok();
  return tfas().change_own(tfa, [new_name](tfa_entry& e) { set_name(e.tfname, new_name); });
}

Result tfa_protector(int tfa, int& protector, bool& mine) {
  protector = -1;
  mine = false;
  if (!shm_attached() || !tfa_number_ok(tfa)) return Result::ok();
  return tfas().protector_of(tfa, protector, mine);
}

// The owner is handed out unchecked, so a caller using `volume` as an index must check its range;
// the name has passed the host name test.
Result tfa_at_number(int tfa, int& volume, char (&name)[10], bool& found) {
  found = false;
  if (!shm_attached() || !tfa_number_ok(tfa)) return Result::ok();
  return tfas().read(tfa, volume, name, found, any_owner);
}

// The number is as of the moment of the read lock; after the return another process may free or
// reuse the entry. -1 with an ok result means no such TFA.
Result find_tfa_entry(int volume, const char* name, int& tfa) {
  tfa = -1;
  if (!shm_attached()) return Result::ok();
  const Table<tfa_entry> table = tfas();
  ReadLock lock(table.lock);
  if (!lock.ok()) return lock.result();
  tfa = table.find(volume, name);
  return Result::ok();
}

Result tfa_high_water(int& hi) {
  hi = 0;
  if (!shm_attached()) return Result::ok();
  return tfas().high_water(hi);
}

}  // namespace vurn
