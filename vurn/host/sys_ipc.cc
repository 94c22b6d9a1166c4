/*
 * Sends to, receives from, creates and removes System V message queues, handing each msgsnd,
 * msgrcv and msgget to restart_on_eintr as a lambda. A due fault returns -1 before the host is
 * asked, so the queue is left as it was. The removal goes on regardless, and the two calls without
 * waiting do not ask the seam at all.
 */
#include "vurn/host/sys_ipc.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include "vurn/host/restart.h"
#include "vurn/host/sys_io.h"

namespace vurn {

int sys_msgsnd(int qid, const void* msg, std::size_t payload_len, int flags) {
  if (sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::msgsnd(qid, msg, payload_len, flags); });
}

ssize_t sys_msgrcv(int qid, void* msg, std::size_t payload_max, long type, int flags) {
  if (sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::msgrcv(qid, msg, payload_max, type, flags); });
}

ssize_t sys_msgrcv(int qid, void* msg, std::size_t payload_max, long type, int flags,
                   bool (*interrupted)()) {
  if (sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::msgrcv(qid, msg, payload_max, type, flags); }, interrupted);
}

int sys_msgget_private(mode_t mode) {
  if (sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::msgget(IPC_PRIVATE, IPC_CREAT | static_cast<int>(mode)); });
}

void sys_msgrmid(int id) {
  if (id < 0) return;
  (void)sys_fault_due();  // counted; a queue that stays is only a leak
  (void)::msgctl(id, IPC_RMID, nullptr);
}

int sys_msgsnd_now(int id, const void* message, std::size_t text_bytes) {
  return restart_on_eintr([&] { return ::msgsnd(id, message, text_bytes, IPC_NOWAIT); });
}

ssize_t sys_msgrcv_now(int id, void* message, std::size_t text_max) {
  // Type 0 takes the oldest message of whatever type. Without MSG_NOERROR a text longer than
  // text_max would fail with E2BIG and stay in the queue.
  return restart_on_eintr([&] { return ::msgrcv(id, message, text_max, 0, IPC_NOWAIT | MSG_NOERROR); });
}

}  // namespace vurn
