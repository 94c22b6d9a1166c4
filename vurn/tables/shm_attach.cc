// Attaching this process to the shared volume and TFA tables at logon (the
// lock files, the tables of a serving or starting server, or of one this
// logon starts) and detaching at logoff (shm_tables.h).
#include "vurn/tables/shm_tables.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "vurn/engine/vurn_work.h"
#include "vurn/format/shm_format.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/host/sys_proc.h"
#include "vurn/host/sys_shm.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/path_settings.h"
#include "vurn/tables/opener_record.h"
#include "vurn/tables/shm_debug.h"
#include "vurn/tables/shm_table.h"

namespace vurn {
using shm_table::my_pid;
using shm_table::shm;

namespace {

// ---- Attach helpers -------------------------------------------------------

// Opens (creating when missing) one lock file. -1 on failure.
int open_lock_file(const char* name) {
  const std::string path = path_settings().kwe + name;
  // The tables' lock file, outside the data tree. Made by another process
  // of the group, in a directory the group writes: the usual case, tried
  // first. Only locks are taken on it, which O_NONBLOCK does not change, so
  // the descriptor keeps it.
  const int shared = O_RDWR | O_NONBLOCK;
  int fd = sys_open_shared(path.c_str(), shared, 0, SharedFileOwner::kGroup);
  if (fd >= 0 || errno != ENOENT) return fd;
  // Not there: made here, outside the data tree.
  fd = sys_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd >= 0) {
    // Made here: give it the group's mode whatever the umask.
    if (!sys_fchmod(fd, 0660)) {
      sys_close(fd);
      return -1;
    }
    return fd;
  }
  if (errno != EEXIST) return -1;
  // Made by another process meanwhile (outside the data tree, as above).
  return sys_open_shared(path.c_str(), shared, 0, SharedFileOwner::kGroup);
}

void sleep_ms(int ms) { sys_pause_us(static_cast<long>(ms) * 1000L); }

// A user-number server this logon starts, as "tallyd -q" without a shell:
// an intermediate child starts it and ends at once, so the server is never
// this process's child. The server keeps nothing of this process: its
// standard input and error are /dev/null, every other descriptor is closed,
// and its standard output is the write end of a pipe whose read end this
// object holds, which the server gives up once it serves. So the pipe's end
// tells that the server serves or has ended. A server that takes its pid
// file only after this object has gone (the logon found another server's
// tables, or gave up) finds nobody reading and ends without serving: no
// server started by a logon comes up after the logon has returned, where a
// "tallyd -k" given meanwhile could not have found it.
class StartedServer {
 public:
  StartedServer() = default;
  ~StartedServer() { stop_reading(); }
  StartedServer(const StartedServer&) = delete;
  StartedServer& operator=(const StartedServer&) = delete;

  void start() {
    started_ = true;
    int ends[2];
    if (!sys_pipe(ends)) return;
    const pid_t child = sys_fork();
    if (child == 0) {
      if (sys_fork() == 0) {
        sys_detach_descriptors(ends[1]);
        char arg0[] = "tallyd";
        char arg1[] = "-q";
        char* argv[] = {arg0, arg1, nullptr};
        sys_exec_or_exit(argv);
      }
      sys_exit_now(0);
    }
    sys_close(ends[1]);
    read_end_ = ends[0];
    if (child < 0) {
      stop_reading();
      return;
    }
    int status;
    (void)sys_waitpid(child, &status, 0);  // the intermediate child ends at once
  }

  bool started() const { return started_; }

  // It has neither served nor ended yet.
  bool pending() {
    if (read_end_ < 0) return false;
    if (!sys_wait_readable(read_end_, 0)) return true;
    char discarded[64];  // it writes nothing, but a program in its place may
    if (sys_read_some(read_end_, discarded, sizeof discarded) > 0) return true;
    stop_reading();
    return false;
  }

  // Waits up to `ms`, less when the pending server serves or ends.
  void wait(int ms) {
    if (pending())
      (void)sys_wait_readable(read_end_, ms);
    else
      sleep_ms(ms);
  }

 private:
  void stop_reading() {
    if (read_end_ >= 0) sys_close(read_end_);
    read_end_ = -1;
  }

  bool started_ = false;
  int read_end_ = -1;  // of the pipe the starting server holds; -1 none
};

// True when a process holds the lock of the server's pid file
// (KWE/pid/tallyd): a server serves or is starting and makes the tables
// itself.
bool server_holds_pid_file() {
  const std::string path = path_settings().kwe + "/pid/tallyd";
  // Outside the data tree: the server's pid file.
  const int fd = sys_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  LockHolder holder;
  const bool held = sys_lock_query(fd, LockKind::kWrite, 0, 0, holder) && holder.found;
  sys_close(fd);
  return held;
}

// The volume table, once a server has made it: the one that serves, one
// that is starting (it holds its pid file), or, when there is neither, one
// this logon starts. -1 after kServerStartWaitMs, or at once when the
// server started here has ended and no other holds the pid file.
int find_vol_table() {
  constexpr int kStepMs = 50;
  StartedServer started;
  for (int waited = 0; waited < kServerStartWaitMs; waited += kStepMs) {
    // Asked before the look for the tables: the tables of a server that
    // ended meanwhile are seen.
    const bool pending = started.pending();
    const int id = sys_shmget(kVolTableKey, 0, 0);
    if (id >= 0) {
      // The server attaches its tables right after creating them: give the
      // TFA table the same chance.
      for (int w = 0; w < kServerStartWaitMs && sys_shmget(kTfaTableKey, 0, 0) < 0; w += kStepMs)
        sleep_ms(kStepMs);
      return id;
    }
    if (!pending && !server_holds_pid_file()) {
      if (started.started()) return -1;  // it ended without tables, and no other server came
      started.start();
    }
    started.wait(kStepMs);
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
    (void)close_volume_entry(local);
  }
  int hi = 0;
  (void)tfa_high_water(hi);
  for (int n = 0; n < hi; ++n) (void)close_tfa_entry(n);
}

}  // namespace

// ---- Attach and detach ---------------------------------------------------

int attach_tables() {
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
  // What processes that ended without their logoff still hold comes free
  // (a leftover record of this very pid among them), then this process
  // keeps a record of its own.
  record_open_directory();
  (void)reclaim_dead_openers();
  record_start(my_pid());
  return 0;
}

bool shm_attached() { return shm().vols != nullptr && shm().tfas != nullptr; }

int shm_numvols() { return shm().vol_capacity; }

void detach_tables() {
  ShmClient& s = shm();
  if (shm_attached() && s.vol_lock.fd >= 0 && s.tfa_lock.fd >= 0) give_back_uses();
  record_stop(true);
  forget_tables();
}

}  // namespace vurn
