/*
 * Wraps the system calls for pipes, queues, signals and child checks so that callers get a plain
 * result. Where a wrapper uses both, the fault seam is passed once, outside restart_on_eintr, so a
 * repeated call does not count again.
 */
#include "interp/comm/sys_comm.h"

#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>

#include "interp/data/sys_restart.h"
#include "vurn/host/sys_io.h"

namespace interp::comm {

using data::restart_on_eintr;

bool sys_mkfifo(const char* path, mode_t mode) {
  if (vurn::sys_fault_due()) return false;
  return restart_on_eintr([&] { return ::mkfifo(path, mode); }) == 0;
}

int sys_msgget_private(mode_t mode) {
  if (vurn::sys_fault_due()) return -1;
  return restart_on_eintr([&] { return ::msgget(IPC_PRIVATE, IPC_CREAT | static_cast<int>(mode)); });
}

void sys_msgrmid(int id) {
  // A negative id stands for a queue that was never made, as in the defaults of comm_line_node.
  if (id < 0) return;
  (void)vurn::sys_fault_due();  // counted; a queue that stays is only a leak
  (void)::msgctl(id, IPC_RMID, nullptr);
}

int sys_msgsnd_now(int id, const void* message, std::size_t text_bytes) {
  return restart_on_eintr([&] { return ::msgsnd(id, message, text_bytes, IPC_NOWAIT); });
}

ssize_t sys_msgrcv_now(int id, void* message, std::size_t text_max) {
  // Any type; a longer message is cut to the text the reply may have.
  return restart_on_eintr([&] { return ::msgrcv(id, message, text_max, 0, IPC_NOWAIT | MSG_NOERROR); });
}

int sys_poll_one(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  const int n = ::poll(&p, 1, timeout_ms);
  if (n < 0) return -1;
  return n == 0 ? 0 : p.revents;
}

bool sys_kill(pid_t pid, int sig) {
  if (vurn::sys_fault_due()) return false;
  return ::kill(pid, sig) == 0;
}

bool sys_child_ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped later. While it still runs, WNOHANG makes the call
  // return 0 with si_pid at 0, which differs from pid.
  const int r = restart_on_eintr([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); });
  if (r != 0) return true;  // no such child: reaped already
  return info.si_pid == pid;
}

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are widened before the multiplication, so it is done in long long; 2 s and 345678901
  // ns give 2345.
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace interp::comm
