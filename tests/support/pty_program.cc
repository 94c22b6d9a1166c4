/*
 * Starts a child on a new pty and gathers its output in three buffers: the terminal, standard
 * output and standard error. No thread reads in the background: output is collected only inside
 * calls such as type, pause and the waits, which go through pump, and new screen bytes pass from
 * there to the model and the listener. The waits also call reap, which on the child's end drains
 * what is left, so a condition is tested a last time on the full output. The driver keeps its own
 * slave descriptor so that the terminal outlives the child.
 */
#include "tests/support/pty_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "interp/term/omt_screen.h"

namespace testsupport {
namespace {

// The -1 makes a second close harmless, and poll skips negative descriptors, so pump needs no list
// of the open ones.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends what fd has now; false at end of file or error.
bool read_some(int fd, std::string& into) {
  char buf[4096];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  if (got > 0) {
    into.append(buf, static_cast<std::size_t>(got));
    return true;
  }
  // An interrupted or empty non-blocking read leaves the stream open; a read of 0 bytes is end of
  // file.
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

PtyProgram::~PtyProgram() {
  // A child already waited for is left out, since its process id may belong to another process by
  // now.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(master_);
  close_fd(slave_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

bool PtyProgram::start(const std::vector<std::string>& argv, const PtyOptions& options) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
  const std::string slave_name = ::ptsname(master_);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  (void)::ioctl(master_, TIOCSWINSZ, &size);
  slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Taken before the fork, so these are the modes the program finds, not ones it set.
  if (slave_ < 0 || ::tcgetattr(slave_, &modes_at_start_) != 0) return false;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return false;

  std::vector<char*> args;
  // The pointers refer to the strings in argv, which live until start returns; the child has its
  // own copy of them after the fork.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  screen_on_pty_ = options.stdout_on_pty;
  if (options.screen_model) {
    screen_ = std::make_shared<interp::term::OmtScreen>();
    screen_->active = true;  // line drawing read as the adapter draws it
  }
  started_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    ::setsid();
    // After setsid the child has no controlling terminal, and the first terminal opened without
    // O_NOCTTY becomes it. If tty stays -1, input comes from /dev/null and both outputs go to the
    // pipes, whatever the options ask.
    int tty = -1;
    if (options.controlling_tty) tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the ctty
    const int null_fd = ::open("/dev/null", O_RDWR);
    const int input = options.stdin_from == PtyOptions::Input::kPty && tty >= 0 ? tty : null_fd;
    ::dup2(input, 0);
    ::dup2(options.stdout_on_pty && tty >= 0 ? tty : out_pipe[1], 1);
    ::dup2(options.stderr_on_pty && tty >= 0 ? tty : err_pipe[1], 2);
    // Set first, removed second: a name in both lists ends up unset.
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : options.unset_env) ::unsetenv(name.c_str());
    ::signal(SIGHUP, SIG_DFL);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Only the read ends remain here. Had the parent kept its write ends open, end of file would not
  // arrive after the child's exit.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // Non-blocking, so that a full terminal queue makes type() fall back to pumping instead of
  // hanging.
  for (int fd : {master_, out_fd_, err_fd_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

void PtyProgram::type(std::string_view keys) {
  while (!keys.empty() && master_ >= 0) {
    const ssize_t put = ::write(master_, keys.data(), keys.size());
    if (put > 0) {
      keys.remove_prefix(static_cast<std::size_t>(put));
    } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    } else {
      // The program may have stopped reading because its own output is stuck; collecting that
      // output lets it go on and take more keys. On any other error the remaining keys are
      // dropped.
      pump(10);
    }
  }
}

void PtyProgram::signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

void PtyProgram::type_paced(const std::vector<std::pair<std::string, int>>& pieces) {
  for (const auto& [keys, pause_ms] : pieces) {
    type(keys);
    pause(pause_ms);
  }
}

// One poll and at most one read of 4096 bytes per stream, so a long output takes several calls. It
// returns as soon as something arrives, not after the full timeout.
void PtyProgram::pump(int timeout_ms) {
  pollfd fds[3] = {{master_, POLLIN, 0}, {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (::poll(fds, 3, timeout_ms) <= 0) return;
  // A master whose slave side is gone reports POLLHUP; it is read until empty.
  if (master_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
    const std::size_t before = terminal_.size();
    if (!read_some(master_, terminal_)) fds[0].revents = 0;
    // Only the bytes added by this read are passed on; earlier ones were already decoded.
    if (screen_on_pty_ && terminal_.size() > before) screen_bytes(std::string_view(terminal_).substr(before));
  }
  if (out_fd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
    const std::size_t before = out_.size();
    const bool open = read_some(out_fd_, out_);
    if (out_.size() > before) {
      const auto since = std::chrono::steady_clock::now() - started_;
      out_arrivals_.push_back(
          {static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()),
           out_.substr(before)});
      if (!screen_on_pty_) screen_bytes(std::string_view(out_).substr(before));
    }
    if (!open) close_fd(out_fd_);
  }
  if (err_fd_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) && !read_some(err_fd_, err_))
    close_fd(err_fd_);
}

// The rounds on the pipes are bounded because a descendant of the child may still hold a write
// end; with no output, 1000 rounds of 100 ms give up after about 100 seconds.
void PtyProgram::drain() {
  // The child has ended: the pipes reach end of file; the master holds no
  // more than what is buffered (the driver keeps the slave open). The
  // kernel passes a pty's last bytes on a little after they were written,
  // so the master is read until it has been silent for a while.
  for (int round = 0; round < 1000 && (out_fd_ >= 0 || err_fd_ >= 0); ++round) pump(100);
  while (master_ >= 0) {
    pollfd p{master_, POLLIN, 0};
    const std::size_t before = terminal_.size();
    if (::poll(&p, 1, 250) <= 0 || !(p.revents & POLLIN) || !read_some(master_, terminal_)) break;
    if (screen_on_pty_ && terminal_.size() > before) screen_bytes(std::string_view(terminal_).substr(before));
  }
}

// The change to reaped happens once and drains the output, so after true the buffers hold what
// could be collected. The raw status is kept for wait_exit to decode.
bool PtyProgram::reap(bool block) {
  if (reaped_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
  status_ = status;
  reaped_ = true;
  drain();
  return true;
}

bool PtyProgram::wait_for(std::string_view text, int limit_ms) {
  const auto seen = [&] {
    // Searches the whole buffers, so text split over two reads is found, and so is text from
    // before the call. Text spread over two streams is not.
    for (const std::string* where : {&terminal_, &out_, &err_})
      if (where->find(text) != std::string::npos) return true;
    return false;
  };
  for (int waited = 0; waited < limit_ms && !reap(false); waited += 20) {
    if (seen()) return true;
    pump(20);
  }
  return seen();
}

// Pieces end wherever a read ended, possibly inside a control sequence, so a decoder has to keep
// its state between calls. The view points into a growing buffer and is good only during the call.
void PtyProgram::screen_bytes(std::string_view bytes) {
  if (screen_) screen_->feed(bytes);
  if (listener_) listener_(bytes);
}

bool PtyProgram::wait_until(const std::function<bool()>& done, int limit_ms) {
  for (int waited = 0; waited < limit_ms && !reap(false); waited += 20) {
    if (done()) return true;
    pump(20);
  }
  // Reached at the limit or after the child's end; in the latter case reap has just drained output
  // that done() has not seen yet.
  return done();
}

bool PtyProgram::wait_screen(const std::function<bool(const interp::term::OmtScreen&)>& done, int limit_ms) {
  if (!screen_) return false;
  return wait_until([&] { return done(*screen_); }, limit_ms);
}

void PtyProgram::pause(int ms) {
  for (int waited = 0; waited < ms; waited += 10) pump(10);
}

int PtyProgram::wait_exit(int limit_ms) {
  // The child is checked before the limit, so one that has already ended gives its status even
  // with a limit of 0.
  for (int waited = 0; !reap(false); waited += 20) {
    if (waited >= limit_ms) {
      ::kill(pid_, SIGKILL);
      (void)reap(true);
      return -1;
    }
    pump(20);
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // A program ended by SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status_);
}

// Later calls pass over the closed master: type() writes nothing, while pump still reads the
// pipes.
void PtyProgram::hang_up() { close_fd(master_); }

termios PtyProgram::modes() const {
  termios now{};
  (void)::tcgetattr(slave_, &now);
  return now;
}

bool same_modes(const termios& a, const termios& b) {
  // Compared field by field, which leaves out the line speeds and any padding in the struct.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace testsupport
