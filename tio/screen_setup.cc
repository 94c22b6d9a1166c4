// Starting and ending curses for the toolkit, and the fatal-signal handler
// that gives the terminal back when the program dies.
//
// Invariants of the handler path:
//  1. The modes the terminal had before curses started are saved once, in
//     t_init, before anything changes them.
//  2. The byte sequence that resets the screen is built in t_init too, so
//     the handler only calls tcsetattr, write and _exit: it never enters
//     curses, stdio or the allocator, whatever the program was doing.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <curses.h>
#include <term.h>

#include "tio/screen_cells.h"
#include "tio/tio.h"

namespace {

int tty_fd = -1;
bool modes_saved = false;
struct termios saved_modes;
char reset_bytes[512];
std::size_t reset_length = 0;

constexpr int kFatalSignals[] = {SIGINT, SIGQUIT, SIGILL, SIGBUS, SIGABRT, SIGSEGV, SIGTERM, SIGPWR};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
// Ignored when another process sends them; a real arithmetic or system-call
// fault cannot be ignored (the kernel would kill the process with the
// terminal still raw), so a fault ends the program like the fatal signals.
constexpr int kIgnoredUnlessFault[] = {SIGFPE, SIGSYS};

void append_reset(const char* cap) {
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return;
  const std::size_t n = std::strlen(cap);
  if (reset_length + n > sizeof reset_bytes) return;
  std::memcpy(reset_bytes + reset_length, cap, n);
  reset_length += n;
}

char* string_cap(const char* name) { return tigetstr(const_cast<char*>(name)); }

// Attributes off, the cursor to the start of the last row and shown again,
// keypad and cursor-addressing modes left.
void build_reset(int last_row) {
  reset_length = 0;
  append_reset(string_cap("sgr0"));
  const char* cup = string_cap("cup");
  if (cup != nullptr && cup != reinterpret_cast<const char*>(-1))
    append_reset(tiparm(cup, last_row, 0));
  append_reset(string_cap("cnorm"));
  append_reset(string_cap("rmkx"));
  append_reset(string_cap("rmcup"));
  append_reset("\r\n");
}

void on_fault_or_send(int sig, siginfo_t* info, void* /*context*/) {
  if (info != nullptr && info->si_code <= 0) return;  // sent by a process
  t_sigexit(sig);
}

void plain_handler(int sig) { t_sigexit(sig); }

void install_signals() {
  struct sigaction act = {};
  sigfillset(&act.sa_mask);
  act.sa_handler = plain_handler;
  for (const int sig : kFatalSignals) (void)sigaction(sig, &act, nullptr);
  act.sa_handler = SIG_IGN;
  for (const int sig : kIgnoredSignals) (void)sigaction(sig, &act, nullptr);
  struct sigaction sorted = {};
  sigfillset(&sorted.sa_mask);
  // A sent one is ignored: the read it interrupts goes on.
  sorted.sa_flags = SA_SIGINFO | SA_RESTART;
  sorted.sa_sigaction = on_fault_or_send;
  for (const int sig : kIgnoredUnlessFault) (void)sigaction(sig, &sorted, nullptr);
}

// XON/XOFF flow control, and ^C as both the interrupt and the quit key.
void set_input_modes() {
  struct termios modes;
  if (tcgetattr(tty_fd, &modes) != 0) return;
  modes.c_iflag |= IXON | IXOFF;
  modes.c_cc[VINTR] = 3;
  modes.c_cc[VQUIT] = 3;
  (void)tcsetattr(tty_fd, TCSADRAIN, &modes);
  (void)def_prog_mode();
}

}  // namespace

void t_sigexit(int /*sig*/) noexcept {
  if (modes_saved) (void)tcsetattr(tty_fd, TCSANOW, &saved_modes);
  if (tty_fd >= 0 && reset_length > 0) {
    const char* p = reset_bytes;
    std::size_t left = reset_length;
    while (left > 0) {
      const ssize_t n = ::write(tty_fd, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  ::_exit(1);
}

int t_init(int language, const char* masks, const char* help, const char* messages) noexcept {
  const int opened = t_openfiles(language, masks, help, messages);
  if (opened != 0) return opened;
  t_state.status = 0;
  t_state.graphics = 0;
  t_state.esc.enabled = 0;
  t_state.ctrl_x.enabled = 0;
  tio::forget_regions();
  t_state.refresh_now = 1;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return -1;

  tty_fd = isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDIN_FILENO;
  if (!modes_saved) modes_saved = tcgetattr(tty_fd, &saved_modes) == 0;
  if (newterm(nullptr, stdout, stdin) == nullptr) return -1;
  (void)raw();
  (void)noecho();
  (void)keypad(stdscr, TRUE);
  (void)cbreak();
  (void)typeahead(-1);
  int rows = 0;
  int cols = 0;
  getmaxyx(stdscr, rows, cols);
  t_state.last_row = rows - 1;
  t_state.last_col = cols - 1;
  set_input_modes();
  build_reset(t_state.last_row);
  install_signals();
  return 0;
}

int t_exit() noexcept {
  t_state.status = 0;
  if (stdscr == nullptr) return -1;
  return endwin() == ERR ? -1 : 0;
}
