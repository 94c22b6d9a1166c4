// Runs a program on a pseudo-terminal for tests: the pty is its controlling
// terminal and (by choice) its standard input, standard output and standard
// error; what does not go to the pty goes to pipes read apart. Keys are
// typed into the pty; the terminal's modes can be read before and after the
// run through a slave descriptor the driver keeps open.
//
// Screen output can be read back as a screen: with `screen_model` set, the
// bytes of the screen stream (the pty when standard output is on it, else
// standard output) drive the terminal adapter's own screen model, so a test
// sees the t630 screen the program drew:
//
//   PtyProgram p;
//   p.start({probe, "cursor:5:10", "str0:HELLO"}, {.screen_model = true});
//   ASSERT_TRUE(p.wait_screen([](const OmtScreen& s) { return s.row_text(5) == "          HELLO"; }));
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace interp::term {
struct OmtScreen;
}

namespace testsupport {

struct PtyOptions {
  enum class Input { kPty, kDevNull };
  Input stdin_from = Input::kPty;
  bool stderr_on_pty = true;     // false: standard error to a pipe of its own
  bool stdout_on_pty = false;    // true: standard output to the pty (a full-screen program)
  bool screen_model = false;     // feed the adapter's screen model (screen())
  bool controlling_tty = true;   // false: no terminal at all (a new session only)
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  std::vector<std::string> unset_env;                    // removed in the child
  int rows = 24;
  int cols = 80;
};

class PtyProgram {
 public:
  PtyProgram() = default;
  ~PtyProgram();  // kills a child still running and closes everything
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // Starts argv[0] (a path) with the options; false on a setup failure.
  bool start(const std::vector<std::string>& argv, const PtyOptions& options = {});

  // Bytes typed on the terminal's keyboard.
  void type(std::string_view keys);
  // Types each piece, then collects output for its pause in milliseconds.
  void type_paced(const std::vector<std::pair<std::string, int>>& pieces);
  // Waits (at most limit_ms, a generous guard, not a timing check) until
  // text has appeared on the terminal, standard output or standard error.
  bool wait_for(std::string_view text, int limit_ms = 30000);
  // Collects output until done() holds (true), or until the limit passes or
  // the program has ended and its output has been read (done() then).
  bool wait_until(const std::function<bool()>& done, int limit_ms = 30000);
  // The same for a condition on the screen model (screen_model set).
  bool wait_screen(const std::function<bool(const interp::term::OmtScreen&)>& done, int limit_ms = 30000);
  // Collects output for ms milliseconds.
  void pause(int ms);
  // Waits for the end of the program: its exit status, 128 + signal when a
  // signal ended it, -1 when it did not end within limit_ms (then killed).
  int wait_exit(int limit_ms = 30000);
  // Sends sig to the program.
  void signal(int sig);
  // The program's process id (-1 before it started).
  pid_t pid() const { return pid_; }
  // Closes the terminal's master side: the program sees a hang-up.
  void hang_up();

  const std::string& terminal() const { return terminal_; }  // bytes shown on the pty
  const std::string& out() const { return out_; }            // standard output
  const std::string& err() const { return err_; }            // standard error on its pipe
  // The adapter's screen model of the screen stream (screen_model set).
  const interp::term::OmtScreen& screen() const { return *screen_; }
  // Called with every piece of the screen stream as it arrives (another
  // decoder of that stream; set before start).
  void set_screen_listener(std::function<void(std::string_view)> listener) { listener_ = std::move(listener); }
  // Standard output as it arrived: milliseconds since the start, bytes.
  struct Arrival {
    long ms;
    std::string bytes;
  };
  const std::vector<Arrival>& out_arrivals() const { return out_arrivals_; }
  // The terminal's modes now (valid while the driver holds the pty).
  termios modes() const;
  const termios& modes_at_start() const { return modes_at_start_; }

 private:
  void pump(int timeout_ms);
  void drain();
  bool reap(bool block);  // true once the child has ended and been waited for
  void screen_bytes(std::string_view bytes);

  int master_ = -1;
  int slave_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string terminal_;
  std::string out_;
  std::string err_;
  std::vector<Arrival> out_arrivals_;
  std::chrono::steady_clock::time_point started_{};
  termios modes_at_start_{};
  bool screen_on_pty_ = false;
  std::shared_ptr<interp::term::OmtScreen> screen_;
  std::function<void(std::string_view)> listener_;
};

// Two sets of modes equal in every field a program changes.
bool same_modes(const termios& a, const termios& b);

}  // namespace testsupport
