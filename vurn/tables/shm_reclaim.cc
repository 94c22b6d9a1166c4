// Taking back the uses of processes that ended without their logoff
// (notes 5 and 6 of the lock protocol in shm_tables.h): from their opener
// records, and from a protection found on a gone process; and the takeover
// of an old process's uses by the process that releases its terminal.
#include <string>
#include <vector>

#include "vurn/host/sys_shm.h"
#include "vurn/tables/opener_record.h"
#include "vurn/tables/shm_table.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {
namespace shm_table {

template <typename Entry>
void Table<Entry>::take_back(int pid, int slot) const {
  assert(lock.depth > 0);
  if (slot < 0 || slot >= capacity) return;
  Entry& e = at(slot);
  if (!in_use(e)) return;
  if (e.*protector == pid) e.*protector = -1;
  if (--(e.*users) <= 0) free(slot);
}

template <typename Entry>
bool Table<Entry>::reap(int slot) const {
  Entry& e = at(slot);
  const int gone = e.*protector;
  if (gone == -1 || gone == my_pid() || !pid_gone(gone)) return false;
  const RecordFound found =
      reclaim_records(part, gone, [this](int pid, int index) { take_back(pid, index); });
  if (found == RecordFound::kBusy) return false;  // another process is taking it back
  if (!in_use(e)) return true;
  if (e.*protector != gone) return false;  // taken back through the record
  take_back(gone, slot);
  return !in_use(e);
}

template <typename Entry>
bool Table<Entry>::reclaim_gone(const std::vector<std::string>* listed) const {
  bool any = false;
  (void)reclaim_records(
      part, -1,
      [&](int pid, int index) {
        take_back(pid, index);
        any = true;
      },
      listed);
  return any;
}

template void Table<vol_entry>::take_back(int, int) const;
template void Table<tfa_entry>::take_back(int, int) const;
template bool Table<vol_entry>::reap(int) const;
template bool Table<tfa_entry>::reap(int) const;
template bool Table<vol_entry>::reclaim_gone(const std::vector<std::string>*) const;
template bool Table<tfa_entry>::reclaim_gone(const std::vector<std::string>*) const;

}  // namespace shm_table

using namespace shm_table;

bool pid_gone(int pid) {
  if (pid <= 0) return false;
  return sys_process_gone(pid);
}

bool reclaim_dead_openers() {
  if (!shm_attached()) return false;
  bool any = false;
  // The records are listed once for both tables, before their locks: what
  // a process that ends meanwhile holds is taken back at the next reclaim.
  // Without records of other processes there is nothing to take back.
  std::vector<std::string> listed;
  if (!list_other_records(listed)) return false;
  {
    const Table<vol_entry> table = volumes();
    WriteLock lock(table.lock);
    if (lock.ok()) any = table.reclaim_gone(&listed);
  }
  const Table<tfa_entry> table = tfas();
  WriteLock lock(table.lock);
  if (lock.ok() && table.reclaim_gone(&listed)) any = true;
  return any;
}

// ---- Release terminal ----------------------------------------------------

Result take_over_uses(int old_pid) {
  if (!shm_attached()) return Result::ok();
  // The uses taken over are this process's: so is the record of them.
  record_start(my_pid());
  shm().protected_volumes = true;  // the old process's protections become ours
  {
    DebugScope debug("shmvol_relterm_ma");
    const Table<vol_entry> table = volumes();
    WriteLock lock(table.lock);
    if (!lock.ok()) return lock.result();
    for (int local = 0; local < kLocalVolumes; ++local) {
      const int slot = shm().local_vol_map[local];
      if (slot < 0 || slot >= table.capacity) continue;
      vol_entry& e = table.at(slot);
      if (!table.in_use(e)) continue;
      ++e.opncnt;
      record_volume(local, slot);
      if (e.vtprot == old_pid) e.vtprot = my_pid();
    }
  }
  const Table<tfa_entry> table = tfas();
  WriteLock lock(table.lock);
  if (!lock.ok()) return lock.result();
  for (int n = 0, hi = table.high(); n < hi; ++n) {
    if (!bitset_test(shm().held_tfas, n)) continue;
    tfa_entry& e = table.at(n);
    if (!table.in_use(e)) continue;
    ++e.tfcnt;
    record_tfa(n, true);
    if (e.tfprot == old_pid) e.tfprot = my_pid();
  }
  return Result::ok();
}

}  // namespace vurn
