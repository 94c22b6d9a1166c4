// The G registers and their semaphore.
//
// Invariants of a write (greg_store, g_lock_release):
//   1. The six stop and message signals are held before the semaphore is
//      taken and released only after it is given back, so no stop request
//      is acted on between the two: a write is never left halfway.
//   2. Semaphore operations carry SEM_UNDO: when a process dies inside the
//      window (SIGKILL, abort) the kernel gives the semaphore back, so no
//      other interpreter waits for ever.
//   3. g_in_write is set from before the semaphore is taken until after it
//      is given back, so it covers every moment at which this process may
//      hold it. A path that runs inside that window (a shutdown whose
//      program reset runs in it) sees it and never waits for the
//      semaphore: it writes G0 directly, which is safe because only the
//      owner of G0 ever changes a G0 that names a living user. The
//      fatal-signal handler always writes G0 so (greg_release_on_fault).
//   4. Errors are raised only outside the window.
#include "interp/core/greg.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/syserr.h"
#include "interp/core/usernum_client.h"
#include "vurn/format/usernum_format.h"
#include "vurn/host/restart.h"

namespace interp::core {

namespace {

// The registers are i16 little-endian in the shared table; on this host the
// words are read and written in place.
static_assert(std::endian::native == std::endian::little);

struct GregState {
  int semid = -1;
  std::uint16_t* regs = nullptr;  // in the shared table; valid while attached
  int hold_depth = 0;
  sigset_t saved_mask{};          // the mask the outermost hold found
};

GregState g_greg;
volatile std::sig_atomic_t g_in_write = 0;

constexpr int kHeldSignals[] = {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGUSR1, SIGUSR2};

std::uint16_t load(int i) {
  return std::atomic_ref<std::uint16_t>(g_greg.regs[i]).load(std::memory_order_relaxed);
}

void put(int i, std::uint16_t value) {
  std::atomic_ref<std::uint16_t>(g_greg.regs[i]).store(value, std::memory_order_relaxed);
}

// One semaphore operation, repeated while interrupted; false with errno.
bool sys_semop(int delta) {
  sembuf op{};
  op.sem_num = 0;
  op.sem_op = static_cast<short>(delta);
  op.sem_flg = SEM_UNDO;
  return vurn::restart_on_eintr([&] { return ::semop(g_greg.semid, &op, 1); }) == 0;
}

// G0 names a user whose process no longer exists (or no user of the table):
// the registers count as free, so a crashed owner cannot keep them for ever.
bool owner_gone(std::uint16_t owner) {
  const int pid = usernum_user_pid(owner);
  return pid == -3 || pid == -4;
}

enum class WriteResult { kDone, kNotOwner, kNoSemaphore };

WriteResult write_locked(int i, std::uint16_t value) {
  il_hold_signals();
  g_in_write = 1;
  if (!sys_semop(-1)) {
    const int saved = errno;
    g_in_write = 0;
    il_release_signals();
    errno = saved;
    return WriteResult::kNoSemaphore;
  }
  WriteResult result = WriteResult::kDone;
  const std::uint16_t g0 = load(0);
  if (i == 0 && (g0 == kGFree || (g0 != g_machine.user && owner_gone(g0))))
    put(0, value);
  else if (g0 == g_machine.user)
    put(i, value);
  else if (i != 0)
    result = WriteResult::kNotOwner;
  (void)sys_semop(+1);  // a semaphore removed meanwhile has nobody left to wake
  g_in_write = 0;
  il_release_signals();
  return result;
}

[[noreturn]] void not_attached() { il_error(err::kGSemaphore, "G registers not attached"); }

}  // namespace

int greg_attach() {
  const int semid = ::semget(vurn::kGregSemKey, 1, 0600);
  if (semid == -1) return errno;
  if (usernum_usertable_attach() != 0) return ENOENT;
  g_greg.semid = semid;
  g_greg.regs = reinterpret_cast<std::uint16_t*>(usernum_usertable_base());
  return 0;
}

void greg_detach() {
  if (g_greg.regs != nullptr) usernum_usertable_detach();
  g_greg.regs = nullptr;
  g_greg.semid = -1;
}

int greg_read(int i) {
  if (i < 0 || i >= kGRegisters) il_error(err::kGSubscript, i);
  if (g_greg.regs == nullptr) not_attached();
  return load(i);
}

int greg_peek(int i) {
  if (i < 0 || i >= kGRegisters || g_greg.regs == nullptr) return -1;
  return load(i);
}

void greg_store(std::int64_t value, int i) {
  if (i < 0 || i >= kGRegisters) il_error(err::kGSubscript, i);
  if (g_greg.regs == nullptr) not_attached();
  if (i == 0 && value != 0 && value % 255 == 0) value = kGFree;
  switch (write_locked(i, static_cast<std::uint16_t>(value))) {
    case WriteResult::kDone:
      return;
    case WriteResult::kNotOwner:
      il_error(err::kGAccess);
    case WriteResult::kNoSemaphore:
      il_error(err::kGSemaphore, std::strerror(errno));
  }
}

bool greg_try_store(std::int64_t value, int i) {
  if (i < 0 || i >= kGRegisters || g_greg.regs == nullptr) return false;
  if (i == 0 && value != 0 && value % 255 == 0) value = kGFree;
  return write_locked(i, static_cast<std::uint16_t>(value)) == WriteResult::kDone;
}

void g_lock_release() {
  if (g_greg.regs == nullptr || g_greg.semid == -1) return;
  if (load(0) != g_machine.user) return;
  if (g_in_write != 0) {
    // Inside this process's own write: the semaphore may be ours already.
    put(0, kGFree);
    return;
  }
  (void)write_locked(0, kGFree);  // at worst G0 stays; the next owner check frees it
}

void greg_release_on_fault() {
  if (g_greg.regs == nullptr) return;
  if (load(0) == g_machine.user) put(0, kGFree);
}

void il_hold_signals() {
  if (g_greg.hold_depth++ != 0) return;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHeldSignals) sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, &g_greg.saved_mask);
}

void il_release_signals() {
  if (g_greg.hold_depth == 0) return;
  if (--g_greg.hold_depth != 0) return;
  ::sigprocmask(SIG_SETMASK, &g_greg.saved_mask, nullptr);
}

int greg_semaphore_value() {
  if (g_greg.semid == -1) return -1;
  return ::semctl(g_greg.semid, 0, GETVAL);
}

}  // namespace interp::core
