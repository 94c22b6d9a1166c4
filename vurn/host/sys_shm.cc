/*
 * Passes shared memory calls straight to the host, turning their failure values into null or
 * false.
 */
#include "vurn/host/sys_shm.h"

#include <signal.h>

#include <cerrno>

#include "vurn/host/restart.h"

namespace vurn {

int sys_shmget(key_t key, std::size_t size, int flags) {
  return ::shmget(key, size, flags);
}

void* sys_shmat(int id) {
  void* at = ::shmat(id, nullptr, 0);
  return at == reinterpret_cast<void*>(-1) ? nullptr : at;
}

void sys_shmdt(const void* addr) {
  (void)::shmdt(addr);  // a detach that fails leaves nothing to do
}

bool sys_shm_stat(int id, shmid_ds& out) {
  return ::shmctl(id, IPC_STAT, &out) == 0;
}

bool sys_shm_remove(int id) {
  return ::shmctl(id, IPC_RMID, nullptr) == 0;
}

bool sys_process_gone(pid_t pid) {
  // Signal 0 sends nothing and only checks the target. EPERM means that the process exists but
  // belongs to another user, so it does not count as gone.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace vurn
