// System call wrappers for System V shared memory segments and for asking
// whether a process still exists. They are not fault points of the seam in
// sys_io.h: its counts are those of the commands' file calls.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/types.h>

#include <cstddef>

namespace vurn {

// shmget(2); -1 with errno on failure.
[[nodiscard]] int sys_shmget(key_t key, std::size_t size, int flags);
// shmat(2) anywhere; null (not (void*)-1) with errno on failure.
[[nodiscard]] void* sys_shmat(int id);
// shmdt(2); nothing to do when it fails.
void sys_shmdt(const void* addr);
// shmctl(IPC_STAT); false with errno on failure.
[[nodiscard]] bool sys_shm_stat(int id, shmid_ds& out);
// shmctl(IPC_RMID); false with errno on failure.
[[nodiscard]] bool sys_shm_remove(int id);
// kill(pid, 0) fails with ESRCH: no process `pid` exists.
[[nodiscard]] bool sys_process_gone(pid_t pid);

}  // namespace vurn
