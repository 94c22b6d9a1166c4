// Runs a full-screen terminfo program (not a t630 one) on a pseudo-terminal
// for a test, through PtyProgram: the program has the pty as its terminal
// with TERM naming a private ANSI-like terminfo entry that TermModel
// (term_model.h) decodes; the test types keys and reads the screen back
// from that model. This is the driver for the toolkit and every tool built
// on it:
//
//   ScreenProgram prog({binary, "init|0|-|-|-"}, {.cols = 100});
//   ASSERT_TRUE(prog.wait_report("init"));
//   prog.type("abc\r");
//   ASSERT_TRUE(prog.wait_for([](const TermModel& t) { return t.contains("abc"); }));
//
// One driver, two screen models. A program that writes the t630 stream (the
// interpreter on a native t630 line) is read through the terminal adapter's
// own model instead: PtyProgram with screen_model set. The two stay apart
// because the streams differ in kind, not in size alone: the adapter models
// one terminal, 24 x 80, whose cursor addresses reach column 79 at most and
// whose attributes each take a cell of the screen, while a terminfo program
// draws on a screen of any size (the toolkit's tests use 30 x 100) with
// attributes that take no cell. A t630 model of another size would be a
// terminal the adapter does not model, and the toolkit drawn through the
// t630 entry would not be the screen its users see.
//
// Waits poll for their condition with a generous limit, never for a time.
// With PTY_DRIVER_LOG set, the program's raw output is appended to that file.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/pty_program.h"
#include "tests/support/term_model.h"

namespace testsupport {

inline constexpr const char* kPtyTermName = "ptytest";

// Compiles the private terminfo entry into {dir}/terminfo (once per
// directory) and returns that directory for TERMINFO; "" when tic fails.
std::string pty_terminfo(const std::string& dir);

struct ScreenOptions {
  int rows = 24;
  int cols = 80;
  bool with_term = true;    // false: TERM is removed from the environment
  std::string terminfo_dir;  // where to compile the entry; default: $HOME
  // Set in the program's environment (a crash point to arm, say).
  std::vector<std::pair<std::string, std::string>> env;
  // Standard error to a pipe of its own (err()) instead of the screen.
  bool stderr_apart = false;
};

class ScreenProgram {
 public:
  ScreenProgram(std::vector<std::string> argv, ScreenOptions options = {});
  ~ScreenProgram();
  ScreenProgram(const ScreenProgram&) = delete;
  ScreenProgram& operator=(const ScreenProgram&) = delete;

  bool started() const { return started_; }
  // Types keys one at a time with a short pause between them.
  void type(std::string_view keys);
  // Reads the program's output until `done` holds; false when the limit
  // passes or the program ended first.
  bool wait_for(const std::function<bool(const TermModel&)>& done);
  // Waits for the next report (in order) and returns it in *text; screen()
  // then shows the screen as it was when the report came.
  bool next_report(std::string* text);
  // Waits for the next report and checks that it starts with `prefix`.
  bool wait_report(const std::string& prefix, std::string* text = nullptr);
  // Exit status, or 128 + the signal that ended the program.
  int wait_exit();
  void send_signal(int sig);
  // The terminal's modes before the program started, and now.
  const struct termios& initial_modes() const { return program_.modes_at_start(); }
  struct termios modes() const { return program_.modes(); }
  // The screen at the last report taken; live() is the screen now.
  const Screen& screen() const { return shown_; }
  const TermModel& live() const { return screen_; }
  // Every byte the program wrote to the terminal; standard error when it is
  // apart.
  const std::string& terminal() const { return program_.terminal(); }
  const std::string& err() const { return program_.err(); }

 private:
  PtyProgram program_;
  bool started_ = false;
  std::size_t reports_seen_ = 0;
  TermModel screen_;
  Screen shown_;
};

// same_modes() of pty_program.h compares two sets of terminal modes.

}  // namespace testsupport
