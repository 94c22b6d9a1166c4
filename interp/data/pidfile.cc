/*
 * Marks a daemon as running through a lock on its pid file; the file's mere existence proves
 * nothing. A daemon calls pidfile_create, then may call pidfile_lock on the same descriptor, and
 * ends with pidfile_remove. Other programs use pidfile_running_pid, which reads the number and has
 * a helper program confirm it. These locks belong to the process and go when it closes any
 * descriptor of the file, so a daemon must not call pidfile_read on its own name while it relies
 * on the lock.
 */
#include "interp/data/pidfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "interp/data/host_info.h"
#include "interp/data/sys_file.h"
#include "interp/data/sys_ipc.h"

namespace {

// Pid files are readable by everyone and writable by the daemon only.
constexpr mode_t kPidFileMode = 0644;

std::string pidfile_path(const char* name) {
  return std::string(kwe_root()) + "/pid/" + name;
}

void set_message(std::string* message, std::string text) {
  if (message != nullptr) *message = std::move(text);
}

// True when `path` still names the file open on `fd`: a daemon that was
// stopping may have removed it between our open and our lock.
bool still_named(const std::string& path, int fd) {
  // Device and inode together identify a file. If the name was removed stat fails, and if another
  // daemon created it again the inode differs.
  struct stat by_fd{}, by_path{};
  return ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 &&
         by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

}  // namespace

int pidfile_create(const char* name, int* fd, std::string* message) {
  const std::string path = pidfile_path(name);
  for (int attempt = 0;; ++attempt) {
    int file = interp::data::sys_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPidFileMode);
    if (file == -1) {
      set_message(message, "cannot create \"" + path + "\" file, " + std::strerror(errno));
      return 1;
    }
    // The file was just opened, so its offset is 0 and the lock covers all of it.
    if (interp::data::sys_lockf(file, F_TLOCK) == -1) {
      interp::data::sys_close(file);
      set_message(message, std::string(name) + " already running.");
      return 2;
    }
    // Passes 0, 1 and 2 may start over with a fresh open; the limit keeps the loop from running
    // forever.
    if (!still_named(path, file) && attempt < 3) {
      interp::data::sys_close(file);
      continue;
    }
    const std::string pid = std::to_string(::getpid());
    ssize_t wrote = -1;
    // Truncation comes after the lock, so a second copy that fails to get it leaves the owner's
    // pid intact. Without truncation, writing 123 over 45678 would leave 12378.
    if (interp::data::sys_ftruncate(file, 0) == 0)
      wrote = interp::data::sys_pwrite(file, pid.data(), pid.size(), 0);
    if (wrote != static_cast<ssize_t>(pid.size())) {
      // A short write sets no errno, so one is supplied for the message below.
      if (wrote >= 0) errno = ENOSPC;
      set_message(message, "cannot write \"" + path + "\" file, " + std::strerror(errno));
      interp::data::sys_close(file);
      return 3;
    }
    *fd = file;
    return 0;
  }
}

int pidfile_lock(const char* name, int fd, std::string* message) {
  // The zeroed l_start and l_len mean the whole file, however long it grows. A process's new lock
  // replaces its old one on the same range, so there is no unlocked moment in between.
  struct flock shared{};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  if (interp::data::sys_setlk(fd, shared) == -1) {
    set_message(message, "cannot lock \"" + std::string(name) + "\" file, " +
                             std::strerror(errno) + ")");
    return 1;
  }
  return 0;
}

void pidfile_remove(const char* name, int fd) {
  if (fd == -1) return;
  struct flock unlock{};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  (void)interp::data::sys_setlk(fd, unlock);  // closing drops it anyway
  interp::data::sys_close(fd);
  ::unlink(pidfile_path(name).c_str());
}

int pidfile_read(const char* name) {
  int file = interp::data::sys_open(pidfile_path(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (file == -1) return -1;
  // One byte more than is read, and zeroed, so the digit loop always meets a NUL.
  char text[17] = {};
  const ssize_t got = interp::data::sys_read(file, text, 16);
  interp::data::sys_close(file);
  if (got <= 0) return -1;
  long pid = 0;
  const char* p = text;
  // Stops at the first character that is no digit, so "123" followed by a newline gives 123.
  for (; *p >= '0' && *p <= '9'; ++p) {
    pid = pid * 10 + (*p - '0');
    if (pid > 0x7fffffff) return -1;
  }
  // A pid of 0 or below would name process groups or every process to kill().
  return p > text && pid > 0 ? static_cast<int>(pid) : -1;
}

int pidfile_running_pid(const char* name) {
  int pid = pidfile_read(name);
  // The -1 test comes first, so no helper is started when there is no pid.
  return pid != -1 && is_running(pid) == 0 ? pid : -1;
}

int is_running(int pid) {
  if (pid <= 0) return 1;
  const std::string probe = std::string(kwe_root()) + "/bin/pidprobe";
  const std::string arg = std::to_string(pid);
  const char* argv[] = {probe.c_str(), arg.c_str(), nullptr};
  int status = interp::data::run_program(argv);
  // A helper that could not start, was killed by a signal or exited with another code counts as
  // "not running".
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int run_command(const char* text) {
  const char* argv[] = {"/bin/sh", "-c", text, nullptr};
  return interp::data::run_program(argv);
}
