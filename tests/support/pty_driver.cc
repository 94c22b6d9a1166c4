/*
 * Joins a PtyProgram to a TermModel: each piece of terminal output the program writes is fed to
 * the model by a listener, and the waits test their conditions on that model. The constructor
 * compiles the terminfo entry, prepares the environment and starts the program; if either the
 * entry or the start fails, started() stays false and the waits fail at once. Reports are taken
 * strictly in order, each with the screen saved at its arrival, while the live model runs on.
 */
#include "tests/support/pty_driver.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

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
constexpr int kKeyPauseMs = 2;

}  // namespace

// An entry already compiled under dir ends the work here. Otherwise tic runs in a child with its
// output discarded; a tic that cannot be run exits with 127 and so yields "".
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
  // A zero exit status is not enough: the entry must also be at the path looked up above.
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
  PtyOptions pty;
  pty.stdout_on_pty = true;
  pty.rows = options.rows;
  pty.cols = options.cols;
  pty.stderr_on_pty = !options.stderr_apart;
  // Curses programs let these two override the terminal's size, which would defeat the rows and
  // columns set on the pty.
  pty.unset_env = {"LINES", "COLUMNS"};
  pty.env = std::move(options.env);
  if (options.with_term) {
    // Added after the caller's entries and set in that order, so these values win over a TERM or
    // TERMINFO in options.env.
    pty.env.emplace_back("TERM", kPtyTermName);
    pty.env.emplace_back("TERMINFO", terminfo);
  } else {
    pty.unset_env.emplace_back("TERM");
  }
  // Must be in place before start, or the first output could miss the model. It captures this, one
  // reason the object must not be copied.
  program_.set_screen_listener([this](std::string_view bytes) {
    screen_.feed(bytes);
    if (const char* log = ::getenv("PTY_DRIVER_LOG"))
      std::ofstream(log, std::ios::app).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  });
  started_ = program_.start(argv, pty);
}

ScreenProgram::~ScreenProgram() = default;

void ScreenProgram::type(std::string_view keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    program_.type(keys.substr(i, 1));
    program_.pause(kKeyPauseMs);
  }
}

bool ScreenProgram::wait_for(const std::function<bool(const TermModel&)>& done) {
  if (!started_) return false;
  return program_.wait_until([&] { return done(screen_); }, kLimitMs);
}

bool ScreenProgram::next_report(std::string* text) {
  // With two reports taken, this waits until the model holds three and then takes index 2. Reports
  // that arrived together are thus handed out one per call.
  const std::size_t want = reports_seen_ + 1;
  if (!wait_for([want](const TermModel& t) { return t.reports().size() >= want; })) return false;
  const Report& report = screen_.reports()[reports_seen_++];
  *text = report.text;
  // A copy made when the report came, so output that followed it in the same read does not show in
  // screen().
  shown_ = report.screen;
  return true;
}

// The report is consumed and *text filled even when the prefix does not match; a second call looks
// at the next report.
bool ScreenProgram::wait_report(const std::string& prefix, std::string* text) {
  std::string got;
  if (!next_report(&got)) return false;
  if (text != nullptr) *text = got;
  return got.compare(0, prefix.size(), prefix) == 0;
}

int ScreenProgram::wait_exit() { return started_ ? program_.wait_exit(kLimitMs) : -1; }

void ScreenProgram::send_signal(int sig) { program_.signal(sig); }

}  // namespace testsupport
