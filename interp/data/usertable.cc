/*
 * Keeps one counted attachment to a shared memory segment in g_table and copies single user
 * entries out of it. usertable_attach must come first: until then usertable_get, and usertable_pid
 * through it, return -2. Callers get copies, so an entry outlives the detach, whereas the pointer
 * from usertable_base does not.
 */
#include "interp/data/usertable.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// The client's attachment. Valid while attach_count > 0.
struct Attachment {
  int id = -1;
  std::uint8_t* base = nullptr;
  vurn::user_entry* entries = nullptr;
  int max_users = 0;
  int attach_count = 0;
};

Attachment g_table;

// Entries the segment can hold: never trust a count read from shared memory
// beyond the segment's real size.
int entries_that_fit(int id) {
  shmid_ds info{};
  if (::shmctl(id, IPC_STAT, &info) == -1 || info.shm_segsz < vurn::kUserTableHeaderSize)
    return 0;
  return static_cast<int>((info.shm_segsz - vurn::kUserTableHeaderSize) / sizeof(vurn::user_entry));
}

}  // namespace

int usertable_attach() {
  // Only the first attach maps the segment; g_table is filled after both calls succeed, so a
  // failure leaves it as it was.
  if (g_table.base == nullptr) {
    const int id = ::shmget(vurn::kUserTableKey, vurn::kUserTableHeaderSize, 0600);
    if (id == -1) return -2;
    void* addr = ::shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) return -2;
    g_table.id = id;
    g_table.base = static_cast<std::uint8_t*>(addr);
    g_table.entries = reinterpret_cast<vurn::user_entry*>(g_table.base + vurn::kUserEntriesOffset);
  }
  const int stated = vurn::get_le32(g_table.base + vurn::kMaxUsersOffset);
  const int fit = entries_that_fit(g_table.id);
  // With room for 100 entries, a stated 250 becomes 100 and a stated -1 becomes 0.
  g_table.max_users = stated < 0 ? 0 : stated > fit ? fit : stated;
  ++g_table.attach_count;
  return 0;
}

void usertable_detach() {
  if (g_table.attach_count == 0) return;
  if (--g_table.attach_count > 0) return;
  (void)::shmdt(g_table.base);  // nothing more to do should it fail
  g_table = Attachment{};
}

int usertable_get(int mode, vurn::user_entry* out, int n) {
  if (g_table.base == nullptr) return -2;
  if (mode != 1 && mode != 2) return -1;
  if (n < 0 || n >= g_table.max_users) return -4;
  if (mode == 1) {
    if (g_table.entries[n].kind == 0) return -3;
    std::memcpy(out, &g_table.entries[n], sizeof *out);
    return 0;
  }
  for (int i = n; i < g_table.max_users; ++i) {
    if (g_table.entries[i].kind != 0) {
      std::memcpy(out, &g_table.entries[i], sizeof *out);
      return i;
    }
  }
  return -4;
}

int usertable_pid(int n) {
  vurn::user_entry entry{};
  if (const int rc = usertable_get(1, &entry, n); rc != 0) return rc;
  // Signal 0 only tests for the process; a failure other than ESRCH, such as EPERM, still means it
  // exists. The check for pid 0 and below comes first because kill would take those as process
  // groups.
  if (entry.pid <= 0 || (::kill(entry.pid, 0) == -1 && errno == ESRCH)) return -3;
  return entry.pid;
}

std::uint8_t* usertable_base() { return g_table.base; }

int usertable_max_users() { return g_table.max_users; }
