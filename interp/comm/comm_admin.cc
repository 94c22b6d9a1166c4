#include "interp/comm/comm_admin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/comm/comm_codec.h"
#include "interp/core/runtime.h"
#include "interp/core/syserr.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_proc.h"

namespace interp::comm {

namespace {

constexpr mode_t kPipeMode = 0660;  // administrators of the group answer
constexpr long kRetryPauseNs = 20L * 1000 * 1000;
constexpr int kMillisPerSecond = 1000;

std::string comm_path(const char* name) { return core::g_proc.root + "/comm/" + name; }

std::string reply_pipe_path() {
  char name[32];
  std::snprintf(name, sizeof name, "DAdminrsp%05d", static_cast<int>(::getpid()));
  return comm_path(name);
}

// A pipe that cannot be made: the host's text on standard error, as the
// administrator's own tools print it.
int pipe_not_made(int error) {
  std::fprintf(stderr, "commmod (mknod): %s\n", std::strerror(error));
  return result::kPipeCreate;
}

void report(int number, const char* text) { core::syserr(core::kModeReport, number, text); }

// The reply pipe of one exchange, removed when the exchange ends.
class ReplyPipe {
 public:
  explicit ReplyPipe(std::string path) : path_(std::move(path)) {}
  ~ReplyPipe() {
    if (made_) (void)vurn::sys_unlink(path_.c_str());
  }
  ReplyPipe(const ReplyPipe&) = delete;
  ReplyPipe& operator=(const ReplyPipe&) = delete;

  // Makes the pipe afresh and opens it for reading without waiting for a
  // writer. 0 or the result code.
  int open() {
    struct stat st {};
    if (vurn::sys_lstat(path_.c_str(), st)) {
      // A pipe of ours left by an exchange that was cut short goes; any
      // other file there is not ours to remove.
      if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) return pipe_not_made(EEXIST);
      if (!vurn::sys_unlink(path_.c_str())) return pipe_not_made(errno);
    }
    if (!vurn::sys_mkfifo(path_.c_str(), kPipeMode)) return pipe_not_made(errno);
    made_ = true;
    // Outside the data tree: the line's pipe in the communication folder.
    fd_ = vurn::UniqueFd(vurn::sys_open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.valid()) {
      report(core::err::kCommsCommandPipeOpen, std::strerror(errno));
      return result::kPipeOpen;
    }
    struct stat own {};
    if (!vurn::sys_fstat(fd_.get(), own) || !S_ISFIFO(own.st_mode) || own.st_uid != ::geteuid()) {
      report(core::err::kCommsCommandPipeOpen, std::strerror(EEXIST));
      return result::kPipeOpen;
    }
    (void)vurn::sys_fchmod(fd_.get(), kPipeMode);  // whatever the umask took away
    return 0;
  }

  // Reads the whole reply by the deadline. 0 or the result code.
  int read(comm_admin_reply* reply, long long deadline_ms) {
    std::uint8_t bytes[sizeof(comm_admin_reply)] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
      const long long left = deadline_ms - vurn::sys_monotonic_ms();
      const int ready = left > 0 ? vurn::sys_poll_one(fd_.get(), POLLIN, static_cast<int>(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return failed(ETIMEDOUT);
      if (ready < 0) return failed(errno);
      const std::int64_t n = vurn::sys_read_some(fd_.get(), bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EAGAIN) continue;
      if (n < 0) return failed(errno);
      if (n == 0) {
        report(core::err::kCommsResponsePipeRead, "end of pipe before the whole reply");
        return result::kReplyPipeRead;
      }
      got += static_cast<std::size_t>(n);
    }
    *reply = decode_admin_reply(bytes);
    return 0;
  }

 private:
  static int failed(int error) {
    report(core::err::kCommsResponsePipeRead, std::strerror(error));
    return result::kReplyPipeRead;
  }

  std::string path_;
  bool made_ = false;
  vurn::UniqueFd fd_;
};

// Starts the administrator; nobody waits for it here (an ended one is
// reaped in the main flow and claimed by nobody).
void start_admin() {
  const std::string program = core::g_proc.root + "/bin/wirehall";
  const pid_t pid = vurn::sys_fork();
  if (pid != 0) return;
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv);
  vurn::sys_exit_now(127);
}

// The command pipe opened for writing by the deadline: while nobody reads
// it the open fails with ENXIO and is tried again.
vurn::UniqueFd open_command_pipe(const std::string& path, long long deadline_ms) {
  for (;;) {
    // Outside the data tree: the administrator's command pipe.
    vurn::UniqueFd fd(vurn::sys_open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) {
      struct stat st {};
      if (vurn::sys_fstat(fd.get(), st) && S_ISFIFO(st.st_mode)) return fd;
      errno = EEXIST;  // a file where the pipe belongs
      return {};
    }
    if (errno != ENXIO || vurn::sys_monotonic_ms() >= deadline_ms) return {};
    vurn::sys_pause_ns(kRetryPauseNs);
  }
}

// The whole request by the deadline (it is shorter than PIPE_BUF, so it
// goes in one piece or not at all).
bool write_request(int fd, const comm_admin_request& request, long long deadline_ms) {
  if (vurn::sys_fault_due()) return false;
  for (;;) {
    const ssize_t n = ::write(fd, &request, sizeof request);
    if (n == static_cast<ssize_t>(sizeof request)) return true;
    if (n >= 0) {
      errno = ENOSPC;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    const long long left = deadline_ms - vurn::sys_monotonic_ms();
    if (left <= 0) return false;
    (void)vurn::sys_poll_one(fd, POLLOUT, static_cast<int>(left));
  }
}

}  // namespace

comm_admin_request admin_request(AdminCommand command, int line) {
  comm_admin_request request{};
  request.pid = static_cast<std::int32_t>(::getpid());
  request.command = static_cast<std::uint8_t>(command);
  request.line = static_cast<std::uint8_t>(line);
  return request;
}

int admin_wait_seconds() {
  const char* text = std::getenv(kWaitVariable);
  if (text == nullptr || *text == 0) return kDefaultWaitSeconds;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end != 0 || seconds < 1 || seconds > 3600) return kDefaultWaitSeconds;
  return static_cast<int>(seconds);
}

bool admin_running() {
  const std::string path = comm_path("DAdminrunning");
  // Outside the data tree: the administrator's running marker.
  vurn::UniqueFd fd(vurn::sys_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

int comm_admin_exchange(const comm_admin_request& request, comm_admin_reply* reply) {
  const std::string command_path = comm_path("DAdmincommand");
  if (!vurn::sys_mkfifo(command_path.c_str(), kPipeMode) && errno != EEXIST) return pipe_not_made(errno);
  ReplyPipe reply_pipe(reply_pipe_path());
  if (const int code = reply_pipe.open(); code != 0) return code;

  if (!admin_running()) start_admin();

  const long long wait_ms = static_cast<long long>(admin_wait_seconds()) * kMillisPerSecond;
  {
    vurn::UniqueFd command = open_command_pipe(command_path, vurn::sys_monotonic_ms() + wait_ms);
    if (!command.valid()) {
      report(core::err::kCommsCommandPipeOpen2, std::strerror(errno));
      return result::kPipeOpen;
    }
    if (!write_request(command.get(), request, vurn::sys_monotonic_ms() + wait_ms)) {
      report(core::err::kCommsCommandPipeWrite, std::strerror(errno));
      return result::kCommandPipeWrite;
    }
  }
  return reply_pipe.read(reply, vurn::sys_monotonic_ms() + wait_ms);
}

int admin_call(const comm_admin_request& request, comm_admin_reply* reply) {
  comm_admin_reply own{};
  comm_admin_reply* into = reply != nullptr ? reply : &own;
  if (const int code = comm_admin_exchange(request, into); code != 0) return code;
  return into->result;
}

}  // namespace interp::comm
