#include "tests/support/pty_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

// The private terminal: no automatic margins, no keys that begin with ESC
// (so a lone ESC reaches the program at once), backspace sends ^H.
constexpr const char* kTerminfoSource =
    "ptytest|terminal of the pty test driver,\n"
    "\tcols#80, lines#24,\n"
    "\tbel=^G, cr=\\r, clear=\\E[H\\E[2J, el=\\E[K, ed=\\E[J,\n"
    "\tcup=\\E[%i%p1%d;%p2%dH, home=\\E[H,\n"
    "\tsgr0=\\E[0m, smso=\\E[7m, rmso=\\E[0m,\n"
    "\tkbs=^H,\n";

// Generous: a loaded machine may take long, a working one never does.
constexpr int kLimitMs = 30000;
constexpr auto kKeyPause = std::chrono::milliseconds(2);

}  // namespace

std::string pty_terminfo(const std::string& dir) {
  const std::string out = dir + "/terminfo";
  struct stat st;
  if (::stat((out + "/p/ptytest").c_str(), &st) == 0) return out;
  ::mkdir(out.c_str(), 0700);
  const std::string source = dir + "/ptytest.ti";
  {
    std::ofstream f(source);
    f << kTerminfoSource;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execlp("tic", "tic", "-o", out.c_str(), source.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return ::stat((out + "/p/ptytest").c_str(), &st) == 0 ? out : "";
}

ScreenProgram::ScreenProgram(std::vector<std::string> argv, ScreenOptions options)
    : screen_(options.rows, options.cols), shown_(options.rows, options.cols) {
  std::string dir = options.terminfo_dir;
  if (dir.empty()) {
    const char* home = ::getenv("HOME");
    dir = home != nullptr ? home : "/tmp";
  }
  const std::string terminfo = pty_terminfo(dir);
  if (terminfo.empty()) return;
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
  const std::string slave_name = ::ptsname(master_);
  slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return;
  (void)::tcgetattr(slave_, &initial_modes_);
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  (void)::ioctl(master_, TIOCSWINSZ, &size);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    const int tty = ::open(slave_name.c_str(), O_RDWR);
    if (tty < 0) ::_exit(126);
    (void)::ioctl(tty, TIOCSCTTY, 0);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    if (tty > 2) ::close(tty);
    ::unsetenv("LINES");
    ::unsetenv("COLUMNS");
    if (options.with_term) {
      ::setenv("TERM", kPtyTermName, 1);
      ::setenv("TERMINFO", terminfo.c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

ScreenProgram::~ScreenProgram() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    (void)wait_exit();
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void ScreenProgram::type(std::string_view keys) {
  for (const char key : keys) {
    ssize_t n;
    do {
      n = ::write(master_, &key, 1);
    } while (n < 0 && errno == EINTR);
    std::this_thread::sleep_for(kKeyPause);
  }
}

bool ScreenProgram::pump(int wait_ms) {
  struct pollfd p = {master_, POLLIN, 0};
  const int ready = ::poll(&p, 1, wait_ms);
  if (ready <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::read(master_, chunk, sizeof chunk);
  if (n <= 0) return false;
  screen_.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  if (const char* log = ::getenv("PTY_DRIVER_LOG")) {
    std::ofstream(log, std::ios::app).write(chunk, n);
  }
  return true;
}

bool ScreenProgram::wait_for(const std::function<bool(const TermModel&)>& done) {
  if (master_ < 0) return false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  int quiet_after_exit = 0;
  while (!done(screen_)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (pump(50)) {
      quiet_after_exit = 0;
      continue;
    }
    // Nothing to read: when the program has ended, nothing more will come.
    if (!exited_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
      }
    }
    // The kernel hands a pty's last bytes to the reading side a little
    // after they were written, later still on a busy machine: only a long
    // silence after the exit means that nothing more will come.
    if (exited_ && !pump(250) && ++quiet_after_exit >= 20) return done(screen_);
  }
  return true;
}

bool ScreenProgram::next_report(std::string* text) {
  const std::size_t want = reports_seen_ + 1;
  if (!wait_for([want](const TermModel& t) { return t.reports().size() >= want; })) return false;
  const Report& report = screen_.reports()[reports_seen_++];
  *text = report.text;
  shown_ = report.screen;
  return true;
}

bool ScreenProgram::wait_report(const std::string& prefix, std::string* text) {
  std::string got;
  if (!next_report(&got)) return false;
  if (text != nullptr) *text = got;
  return got.compare(0, prefix.size(), prefix) == 0;
}

int ScreenProgram::wait_exit() {
  if (pid_ <= 0) return -1;
  if (!exited_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    status_ = status;
  }
  while (pump(250)) {
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void ScreenProgram::send_signal(int sig) {
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

struct termios ScreenProgram::modes() const {
  struct termios t = {};
  (void)::tcgetattr(slave_, &t);
  return t;
}

}  // namespace testsupport
