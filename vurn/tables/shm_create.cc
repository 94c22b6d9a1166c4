#include "vurn/tables/shm_create.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "vurn/host/sys_shm.h"
#include "vurn/l_vurnif.h"

namespace {

// Shared tables are for the users of one group.
constexpr int kShmMode = 0660;

// A table this process created: its id and attachment. Set by create_shm_ma,
// cleared by remove_shm_ma; id -1 = not created here.
struct CreatedTable {
  int id = -1;
  void* addr = nullptr;
};

CreatedTable g_vol_table;
CreatedTable g_tfa_table;

// Creates or finds the segment and attaches it; 0, get_error or attach_error.
int make_table(CreatedTable& table, key_t key, std::size_t size, int get_error,
               int attach_error) {
  table.id = vurn::sys_shmget(key, size, IPC_CREAT | kShmMode);
  if (table.id == -1) return get_error;
  void* addr = vurn::sys_shmat(table.id);
  if (addr == nullptr) return attach_error;
  table.addr = addr;
  return 0;
}

void drop_table(CreatedTable& table) {
  if (table.addr != nullptr) vurn::sys_shmdt(table.addr);
  if (table.id != -1) (void)vurn::sys_shm_remove(table.id);  // nothing to do if it fails
  table = CreatedTable{};
}

}  // namespace

void init_voltbl_ma(vol_table* table, int entries) {
  table->numvols = entries;
  table->hivol = 0;
  vol_entry* entry = table->entries();
  for (int i = 0; i < entries; ++i) {
    std::memset(&entry[i], 0, sizeof entry[i]);
    entry[i].vtprot = -1;
  }
}

void init_tfatbl_ma(tfa_table* table) {
  table->tfhi = 0;
  for (tfa_entry& entry : table->entries) {
    std::memset(&entry, 0, sizeof entry);
    entry.tfprot = -1;
  }
}

int create_shm_ma(int entries) {
  entries = std::clamp(entries, kVolTableMinEntries, kVolTableMaxEntries);
  if (int rc = make_table(g_vol_table, kVolTableKey, vol_table_size(entries), VE_SHM_VOL_GET,
                          VE_SHM_VOL_ATTACH))
    return rc;
  init_voltbl_ma(static_cast<vol_table*>(g_vol_table.addr), entries);
  if (int rc = make_table(g_tfa_table, kTfaTableKey, sizeof(tfa_table), VE_SHM_TFA_GET,
                          VE_SHM_TFA_ATTACH))
    return rc;
  init_tfatbl_ma(static_cast<tfa_table*>(g_tfa_table.addr));
  return 0;
}

void remove_shm_ma() {
  drop_table(g_vol_table);
  drop_table(g_tfa_table);
}
