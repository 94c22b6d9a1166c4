#include "vurn/tables/pidfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vurn/host/restart.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/host/sys_proc.h"
#include "vurn/names/path_settings.h"

namespace vurn {
namespace {

// Pid files are readable by everyone and writable by the daemon only.
constexpr mode_t kPidFileMode = 0644;

void set_message(std::string* message, std::string text) {
  if (message != nullptr) *message = std::move(text);
}

// True when `path` still names the file open on `fd`: a daemon that was
// stopping may have removed it between our open and our lock.
bool still_named(const std::string& path, int fd) {
  struct stat by_fd{}, by_path{};
  return sys_fstat(fd, by_fd) && sys_lstat(path.c_str(), by_path) &&
         by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// Opens an existing pid file to take or test its lock, never through a link
// and never blocking on a planted pipe: the descriptor, or -1 with errno
// (ELOOP for a link, EPERM for what is no regular file).
int open_existing(const std::string& path, int access) {
  // Outside the data tree: a pid file.
  const int fd = sys_open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return -1;
  struct stat st{};
  if (!sys_fstat(fd, st) || !S_ISREG(st.st_mode)) {
    sys_close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// The pid of the process holding a lock on the file open on `fd`, 0 when
// that cannot be known, -1 when nobody holds one.
int lock_holder(int fd) {
  struct flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // Not a fault point: the open before it is the call a test counts.
  if (restart_on_eintr([&] { return ::fcntl(fd, F_GETLK, &probe); }) == -1) return 0;
  if (probe.l_type == F_UNLCK) return -1;
  return probe.l_pid > 0 ? probe.l_pid : 0;
}

enum class Stale { kGone, kHeld, kError };

// Removes the pid file at `path` unless a running daemon holds its lock: a
// regular file is removed under its lock, a link in its place is removed as
// it is (no daemon's file is ever a link). kGone when the name is free now.
Stale remove_stale(const std::string& path) {
  int fd = open_existing(path, O_RDWR);
  bool locked = fd != -1;
  if (fd == -1 && errno == EACCES) {
    // Another user's file, which only its owner may lock: tested instead.
    fd = open_existing(path, O_RDONLY);
    if (fd != -1 && lock_holder(fd) != -1) {
      sys_close(fd);
      return Stale::kHeld;
    }
  }
  if (fd == -1) {
    if (errno == ENOENT) return Stale::kGone;
    if (errno != ELOOP) return Stale::kError;
    return sys_unlink(path.c_str()) || errno == ENOENT ? Stale::kGone : Stale::kError;
  }
  if (locked && !sys_lockf(fd, F_TLOCK)) {
    sys_close(fd);
    return Stale::kHeld;
  }
  // Locked: no daemon runs with this file. Removing a name that was replaced
  // meanwhile could remove a new daemon's file, so only this very file goes.
  const bool removed = !still_named(path, fd) || sys_unlink(path.c_str()) || errno == ENOENT;
  sys_close(fd);
  return removed ? Stale::kGone : Stale::kError;
}

}  // namespace

std::string pidfile_path(const char* name) {
  return kwe_root() + "/pid/" + name;
}

bool pidfile_still_ours(const char* name, int fd) { return still_named(pidfile_path(name), fd); }

int pidfile_create(const char* name, int* fd, std::string* message) {
  const std::string path = pidfile_path(name);
  auto cannot = [&](const char* what) {
    set_message(message, std::string(what) + " \"" + path + "\" file, " + std::strerror(errno));
  };
  // The directory is the group's: what is found under the name is never
  // written. A stale file is removed under its lock and the daemon's own is
  // made new, so it is a regular file of this process's user.
  for (int attempt = 0;; ++attempt) {
    switch (remove_stale(path)) {
      case Stale::kGone:
        break;
      case Stale::kHeld:
        set_message(message, std::string(name) + " already running.");
        return 2;
      case Stale::kError:
        cannot("cannot create");
        return 1;
    }
    // Outside the data tree: a pid file.
    const int file = sys_open_shared(path.c_str(), O_RDWR | O_CREAT | O_EXCL, kPidFileMode,
                                           SharedFileOwner::kGroup);
    if (file == -1) {
      if (errno == EEXIST && attempt < 3) continue;  // another daemon was quicker: look again
      cannot("cannot create");
      return 1;
    }
    // Another daemon may have found this new file and taken it for stale
    // between its making and this lock; then that one runs.
    if (!sys_lockf(file, F_TLOCK) || !still_named(path, file)) {
      sys_close(file);
      set_message(message, std::string(name) + " already running.");
      return 2;
    }
    (void)sys_fchmod(file, kPidFileMode);  // whatever the umask
    const std::string pid = std::to_string(::getpid());
    // A short write fails as ENOSPC.
    if (!sys_pwrite_all(file, pid.data(), pid.size(), 0)) {
      cannot("cannot write");
      (void)sys_unlink(path.c_str());  // the reason given is the write's
      sys_close(file);
      return 3;
    }
    *fd = file;
    return 0;
  }
}

int pidfile_lock(const char* name, int fd, std::string* message) {
  if (!sys_lock_try(fd, LockKind::kRead, 0, 0)) {
    set_message(message, "cannot lock \"" + std::string(name) + "\" file, " +
                             std::strerror(errno) + ")");
    return 1;
  }
  return 0;
}

void pidfile_remove(const char* name, int fd) {
  if (fd == -1) return;
  const std::string path = pidfile_path(name);
  // Only our own file: the name may have been replaced in the group's directory.
  if (still_named(path, fd)) (void)sys_unlink(path.c_str());  // gone or not ours: either way done
  (void)sys_lock_try(fd, LockKind::kUnlock, 0, 0);  // closing drops it anyway
  sys_close(fd);
}

int pidfile_holder(const char* name) {
  const int fd = open_existing(pidfile_path(name), O_RDONLY);
  if (fd == -1) {
    // No file, or what no daemon ever makes (a link, no regular file): none
    // runs. A file that cannot be looked at may be held: no certain answer.
    return errno == ENOENT || errno == ELOOP || errno == EPERM ? -1 : 0;
  }
  const int holder = lock_holder(fd);
  sys_close(fd);
  return holder;
}

int pidfile_remove_stale(const char* name) {
  switch (remove_stale(pidfile_path(name))) {
    case Stale::kGone: return 0;
    case Stale::kHeld: return 1;
    case Stale::kError: break;
  }
  return -1;
}

int pidfile_read(const char* name) {
  // The pid directory is the group's: never through a link, never held up
  // by a pipe planted in the file's place.
  const int file = open_existing(pidfile_path(name), O_RDONLY);
  if (file == -1) return -1;
  char text[17] = {};
  const std::int64_t got = sys_read_some(file, text, 16);
  sys_close(file);
  if (got <= 0) return -1;
  long pid = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    pid = pid * 10 + (*p - '0');
    if (pid > 0x7fffffff) return -1;
  }
  // A pid of 0 or below would name process groups or every process to kill().
  return p > text && pid > 0 ? static_cast<int>(pid) : -1;
}

int pidfile_running_pid(const char* name) {
  int pid = pidfile_read(name);
  return pid != -1 && is_running(pid) == 0 ? pid : -1;
}

int is_running(int pid) {
  if (pid <= 0) return 1;
  const std::string probe = kwe_root() + "/bin/pidprobe";
  const std::string arg = std::to_string(pid);
  const char* argv[] = {probe.c_str(), arg.c_str(), nullptr};
  int status = sys_run_program(argv);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int run_command(const char* text) {
  const char* argv[] = {"/bin/sh", "-c", text, nullptr};
  return sys_run_program(argv);
}

}  // namespace vurn
