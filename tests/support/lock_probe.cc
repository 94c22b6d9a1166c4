/*
 * Gives lock tests a view from other processes. A Child forks with one pipe each way, runs its
 * body inside the constructor and exits there, while the test goes on with the opposite pipe ends.
 * A separate short-lived fork asks the kernel about a lock and pipes the answer back, and
 * /proc/locks shows who is waiting.
 */
#include "tests/support/lock_probe.h"
#include "tests/support/poll.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {
namespace {

bool write_int(int fd, int value) {
  return ::write(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// End of file yields no full int, so a closed pipe reads as nullopt.
std::optional<int> read_int(int fd) {
  int value = 0;
  ssize_t got;
  do {
    got = ::read(fd, &value, sizeof value);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof value)) return std::nullopt;
  return value;
}

// Failed parts of the running test so far.
int failures_so_far() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return 0;
  const ::testing::TestResult* result = info->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i)
    if (result->GetTestPartResult(i).failed()) ++failed;
  return failed;
}

}  // namespace

void Child::Link::send(int value) { (void)write_int(out_, value); }

std::optional<int> Child::Link::receive() { return read_int(in_); }

void Child::start() {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
  // Taken before the fork so that the child inherits the count and finish_child can tell its own
  // failures from earlier ones.
  failures_at_fork_ = failures_so_far();
  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    // Only link_ is set in the child; in_ and out_ stay -1 there. The unused ends are closed
    // first, since a child holding its own write end would never see end of file.
    link_.in_ = down[0];
    link_.out_ = up[1];
    return;
  }
  ::close(down[0]);
  ::close(up[1]);
  in_ = up[0];
  out_ = down[1];
}

// _exit skips the exit handlers and static destructors copied from the test process.
void Child::finish_child() { ::_exit(failures_so_far() > failures_at_fork_ ? 1 : 0); }

Child::~Child() {
  // The kill comes before the wait because the child may be blocked for good; joined_ keeps a
  // reaped pid from being signalled.
  if (pid_ > 0 && !joined_) {
    ::kill(pid_, SIGKILL);
    (void)join();
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

void Child::send(int value) { (void)write_int(out_, value); }

std::optional<int> Child::receive(int timeout_ms) {
  pollfd p{in_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // A hang-up also makes poll return above 0; the read then finds end of file and gives nullopt.
  if (ready <= 0) return std::nullopt;
  return read_int(in_);
}

int Child::join() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  joined_ = true;
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

SeenLock lock_seen_from_outside(const std::string& path, std::int64_t start, std::int64_t length) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    SeenLock seen;
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock fl {};
    // Asking for a write lock makes both shared and exclusive locks conflict. F_GETLK sets no
    // lock; it overwrites fl with a conflicting one, or sets F_UNLCK.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    if (fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
      seen.found = true;
      seen.kind = fl.l_type == F_RDLCK ? 'r' : 'w';
      seen.start = fl.l_start;
      seen.length = fl.l_len;
      seen.pid = fl.l_pid;
    }
    // Sent even when the open failed, so an unreadable file looks the same as an unlocked one.
    const bool ok = ::write(pipe_fds[1], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  SeenLock seen;
  ssize_t got;
  do {
    got = ::read(pipe_fds[0], &seen, sizeof seen);
  } while (got < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return seen;
}

bool is_lock_waiter(pid_t pid) {
  // The spaces keep pid 12 from matching 123 or 212.
  const std::string wanted = " " + std::to_string(pid) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> ") != std::string::npos && line.find(wanted) != std::string::npos) return true;
  return false;
}

bool await_lock_waiter(pid_t pid) {
  return poll_until([&] { return is_lock_waiter(pid); });
}

}  // namespace testsupport
