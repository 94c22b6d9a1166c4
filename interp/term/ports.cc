/*
 * Holds the tty state of the six ports and moves their descriptors between start-up, keyboard
 * input and raw modes. Mode calls resolve a port through effective() and get or set the modes of
 * that record's descriptor, while port_fd_raw, port_copy and port_is_terminal use the port's own
 * record. Two process-wide copies, A and B, feed the start-up and session restores, and
 * startup_saved tells whether they were filled. Start-up must run
 * start_terminal_model_needs_adapter before start_terminal_adapter, because the second derives the
 * keyboard mode from ports the first set up. The config parser only edits a termios in memory;
 * port_configure then sets it.
 */
#include "interp/term/ports.h"
#include "interp/term/omt_render.h"
#include "interp/term/output.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/sys_io.h"
#include "interp/term/term_state.h"
#include "vurn/host/sys_io.h"

namespace interp::term {

PortFlags g_port_flags;

namespace {

std::array<PortRecord, kPortCount> g_ports;
termios g_copy_a{};  // the user terminal's modes at start-up
termios g_copy_b{};  // the keyboard input mode derived from them

bool g_ports_ready = false;

// Until start-up sets them, the ports are the standard descriptors.
bool valid(int p) {
  if (!g_ports_ready) port_init_standard();
  return p >= 0 && p < kPortCount;
}

// The record mode operations act on: an input port that is no terminal
// hands them to its output twin.
PortRecord& effective(int p) {
  // The caller passes 0 to 5. With input from a file, port 0 gives record 1, so raw, read_mode and
  // saved are then shared by both ports.
  if (!g_ports_ready) port_init_standard();
  if (p % 2 == 0 && !g_ports[p].is_tty && valid(p + 1)) return g_ports[p + 1];
  return g_ports[p];
}

int get_modes(int p, termios* t) { return core::tty_ioctl_get(effective(p).fd, t); }
int set_modes(int p, const termios* t) { return core::tty_ioctl_set(effective(p).fd, t); }

void init_port(int p, int fd, bool is_tty) {
  // Set before valid() is called: valid() would otherwise start port_init_standard, which comes
  // back here without end.
  g_ports_ready = true;
  if (!valid(p)) return;
  PortRecord& r = g_ports[p];
  // A fresh record forgets saved modes and raw state; the descriptor it held is not closed.
  r = PortRecord{};
  r.fd = fd;
  r.is_tty = is_tty;
  r.key_translation = p == 0;
}

}  // namespace

void port_init(int p, int fd) { init_port(p, fd, ::isatty(fd) == 1); }

void port_init_standard() {
  // Even ports read descriptor 0, odd ones 1: each is asked once.
  const bool tty[2] = {::isatty(0) == 1, ::isatty(1) == 1};
  for (int p = 0; p < kPortCount; ++p) init_port(p, p % 2, tty[p % 2]);
}

// Copies the whole record, modes and raw state included. Later changes to one port do not reach
// the other, and the g_raw_saved marks stay with their ports.
void port_copy(int dst, int src) {
  if (valid(dst) && valid(src)) g_ports[dst] = g_ports[src];
}

int port_fd(int p) { return valid(p) ? effective(p).fd : -1; }
int port_fd_raw(int p) { return valid(p) ? g_ports[p].fd : -1; }
// Compares descriptor numbers, so two ports out of range, both -1, count as the same.
bool port_same_fd(int a, int b) { return port_fd_raw(a) == port_fd_raw(b); }
int port_read_mode(int p) { return effective(p).read_mode; }
void port_set_read_mode(int p, int v) { effective(p).read_mode = v; }
bool port_is_raw(int p) { return effective(p).raw; }
termios* port_saved_termio(int p) { return &effective(p).saved; }
termios* port_work_termio(int p) { return &effective(p).work; }

void port_mark_raw(int p) {
  PortRecord& r = effective(p);
  r.raw = true;
  r.key_translation = false;
}

void port_clear_raw(int p) {
  PortRecord& r = effective(p);
  r.raw = false;
  // Translation returns only on port 0's own record; when port 0 stands for its twin, this leaves
  // record 1 without it.
  if (&r == &g_ports[0]) r.key_translation = true;
}

void port_keymap_on(int p) {
  if (p == 0) effective(p).key_translation = true;
}
void port_keymap_off(int p) { effective(p).key_translation = false; }
bool port_keymap_active(int p) { return effective(p).key_translation; }

void port_raw_mode(int p, int t) {
  PortRecord& r = effective(p);
  if (r.raw && r.read_mode == t) return;
  // Buffered output must leave while the old c_oflag still processes it.
  out_flush();
  // Modes are saved only on the way in from cooked mode. Going from time-out 5 to 0 keeps the
  // first copy; reading again would save raw modes, and port_restore_mode could not get back.
  if (r.read_mode == kReadCooked) {
    (void)get_modes(p, &r.saved);
    r.work = r.saved;
  }
  if (t != 0 && g_port_flags.console && g_port_flags.paging && g_port_flags.startup_saved)
    (void)set_modes(p, &g_copy_a);
  r.work.c_oflag = 0;
  r.work.c_iflag = r.saved.c_iflag & IXON;
  r.work.c_lflag = 0;
  if (t != 0) {
    r.work.c_cc[VTIME] = static_cast<cc_t>(t);
    r.work.c_cc[VMIN] = 0;
  } else {
    // With VMIN 1 the timer starts only after a byte has come, so VTIME 1 puts no limit on the
    // wait.
    r.work.c_cc[VTIME] = 1;
    r.work.c_cc[VMIN] = 1;
  }
  (void)set_modes(p, &r.work);
  port_mark_raw(p);
  r.read_mode = t;
}

void port_restore_mode(int p) {
  PortRecord& r = effective(p);
  if (!r.raw) return;
  (void)set_modes(p, &r.saved);
  port_clear_raw(p);
  r.read_mode = kReadCooked;
}

namespace {
// Marks ports whose raw mode came through term_set_mode. Raw mode entered by port_raw_mode alone
// is left in place by term_restore_mode.
bool g_raw_saved[kPortCount] = {};
}  // namespace

void term_set_mode(int port, int timeout) {
  if (port < 0 || port >= kPortCount) return;
  port_raw_mode(port, timeout);
  g_raw_saved[port] = true;
}

void term_restore_mode(int port) {
  if (port < 0 || port >= kPortCount || !g_raw_saved[port]) return;
  port_restore_mode(port);
  g_raw_saved[port] = false;
}

bool term_mode_saved(int port) { return port >= 0 && port < kPortCount && g_raw_saved[port]; }

namespace {

// The keyboard input mode derived from the port's modes (read into *a) into
// *b and set. False when the port has no modes (no terminal).
bool derive_input_mode(termios* a, termios* b, int p) {
  if (get_modes(p, a) != 0) return false;  // no terminal: nothing to derive
  *b = *a;
  b->c_cc[VTIME] = 1;
  b->c_cc[VMIN] = 1;
  // The program's stop key becomes the interrupt character, and ISIG below keeps it raising SIGINT
  // although line editing and echo are off.
  b->c_cc[VINTR] = static_cast<cc_t>(core::g_proc.stop_key_1);
  b->c_cc[VQUIT] = 0;
  // No suspend character either: its key (^Z) belongs to the program, the
  // line editor's cursor-left key among others.
  b->c_cc[VSUSP] = 0;
  // Without output processing a line feed does not return the carriage, so the output must send
  // its own CR.
  b->c_oflag = 0;
  // Without ICRNL the Return key arrives as 13, not 10. With keep_cr set and no adapter, the bit
  // stays as the port had it.
  if (adapter_active() || !g_port_flags.keep_cr) b->c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  b->c_cflag &= ~static_cast<tcflag_t>(PARENB | CSIZE);
  b->c_cflag |= CS8;
  b->c_lflag = ISIG;
  (void)set_modes(p, b);
  return true;
}

}  // namespace

void port_set_input_mode(termios* a, termios* b, int p) { (void)derive_input_mode(a, b, p); }

void port_set_input_mode_default(int p) {
  // Start-up, right after the standard ports were set up: a port whose
  // descriptor is no terminal has no modes to derive.
  if (!effective(p).is_tty) return;
  // The flag goes up only once copy A holds real modes; the restores from A and B test it, so they
  // never set zeroed modes.
  if (derive_input_mode(&g_copy_a, &g_copy_b, p)) g_port_flags.startup_saved = true;
}

bool port_is_terminal(int p) { return valid(p) && g_ports[p].is_tty; }

void port_restore_original(int p) {
  if (g_port_flags.startup_saved) (void)set_modes(p, &g_copy_a);
}

void port_restore_session(int p) {
  if (g_port_flags.startup_saved) (void)set_modes(p, &g_copy_b);
}

// Both settings start from copy A, not from the keyboard input mode: off == 0 gives the plain
// start-up modes, otherwise the same without echo.
void port_echo_off(int p, int off) {
  if (!g_port_flags.startup_saved) return;
  termios t = g_copy_a;
  if (off != 0) t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  (void)set_modes(p, &t);
}

void port_restore_all() {
  // Raw modes end first, since what they saved may be the keyboard input mode; copy A must be the
  // last one set.
  for (int p = 0; p < kPortCount; ++p)
    if (g_ports[p].fd >= 0) port_restore_mode(p);
  port_restore_original(0);
}

void port_flow_control(int off) {
  const int p = g_term.port;
  termios t{};
  if (get_modes(p, &t) != 0) return;
  auto change = [off](termios& m) {
    if (off != 0)
      m.c_iflag &= ~static_cast<tcflag_t>(IXON);
    else
      m.c_iflag |= IXON;
  };
  change(t);
  // A raw port must also get the change in its saved modes, or leaving raw mode would undo it.
  // Copy B follows for port 0, so a session restore keeps it, while copy A stays as found for the
  // exit.
  if (port_is_raw(p)) change(*port_saved_termio(p));
  if (p == 0) change(g_copy_b);
  (void)set_modes(p, &t);
  if (p == 0) {
    g_port_flags.flow_off = off;
    (void)page_control(g_port_flags.page_mode);
  }
}

void sys_page_mode() {
  if (g_term.port == 0) {
    g_port_flags.page_mode = core::page().status;
    // Sets the same flow state again because that path ends in page_control, which sends the new
    // page_mode.
    port_flow_control(g_port_flags.flow_off);
  }
  core::page().flag[0] = 0;
}

int page_control(int code) {
  int request;
  switch (code) {
    // Flow control picks the request within each group: code 1 gives 1 with flow on and 3 with it
    // off, code 16 gives 4 or 2. An unknown code returns before anything is sent.
    case 1: case 2: case 8: request = g_port_flags.flow_off != 0 ? 3 : 1; break;
    case 16: case 32: case 33: request = g_port_flags.flow_off != 0 ? 2 : 4; break;
    default: return -1;
  }
  if (g_port_flags.console) {
    char command[64];
    std::snprintf(command, sizeof command, "/bin/leafgate %d 2>/dev/null", request);
    sigset_t hold, old;
    // A SIGUSR1 that arrives while the command runs stays pending until the old mask is back.
    sigemptyset(&hold);
    sigaddset(&hold, SIGUSR1);
    sigprocmask(SIG_BLOCK, &hold, &old);
    (void)std::system(command);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  } else {
    (void)::ioctl(port_fd(0), static_cast<unsigned long>(request));
  }
  return 0;
}

// ---- "config/port_defs" ----

namespace {

enum class Word : unsigned char { kInput, kOutput, kControl, kLocal };

struct FlagName {
  const char* name;
  Word word;
  tcflag_t bits;
  tcflag_t mask;  // 0: a single-bit flag (NAME sets, -NAME clears); else a field
};

// Names with a mask are choices within one field, whose old value must be cleared first. On Linux
// CS8 is 0x30 and CS7 0x20, so merely adding CS7 to CS8 would leave CS8.
constexpr FlagName kFlagNames[] = {
    {"IGNBRK", Word::kInput, IGNBRK, 0}, {"BRKINT", Word::kInput, BRKINT, 0},
    {"IGNPAR", Word::kInput, IGNPAR, 0}, {"PARMRK", Word::kInput, PARMRK, 0},
    {"INPCK", Word::kInput, INPCK, 0},   {"ISTRIP", Word::kInput, ISTRIP, 0},
    {"INLCR", Word::kInput, INLCR, 0},   {"IGNCR", Word::kInput, IGNCR, 0},
    {"ICRNL", Word::kInput, ICRNL, 0},   {"IUCLC", Word::kInput, IUCLC, 0},
    {"IXON", Word::kInput, IXON, 0},     {"IXANY", Word::kInput, IXANY, 0},
    {"IXOFF", Word::kInput, IXOFF, 0},
    {"OPOST", Word::kOutput, OPOST, 0},  {"OLCUC", Word::kOutput, OLCUC, 0},
    {"ONLCR", Word::kOutput, ONLCR, 0},  {"OCRNL", Word::kOutput, OCRNL, 0},
    {"ONOCR", Word::kOutput, ONOCR, 0},  {"ONLRET", Word::kOutput, ONLRET, 0},
    {"OFILL", Word::kOutput, OFILL, 0},  {"OFDEL", Word::kOutput, OFDEL, 0},
    {"CR0", Word::kOutput, CR0, CRDLY},  {"CR1", Word::kOutput, CR1, CRDLY},
    {"CR2", Word::kOutput, CR2, CRDLY},  {"CR3", Word::kOutput, CR3, CRDLY},
    {"TAB0", Word::kOutput, TAB0, TABDLY}, {"TAB1", Word::kOutput, TAB1, TABDLY},
    {"TAB2", Word::kOutput, TAB2, TABDLY}, {"TAB3", Word::kOutput, TAB3, TABDLY},
    {"NL0", Word::kOutput, NL0, NLDLY},  {"NL1", Word::kOutput, NL1, NLDLY},
    {"BS0", Word::kOutput, BS0, BSDLY},  {"BS1", Word::kOutput, BS1, BSDLY},
    {"VT0", Word::kOutput, VT0, VTDLY},  {"VT1", Word::kOutput, VT1, VTDLY},
    {"FF0", Word::kOutput, FF0, FFDLY},  {"FF1", Word::kOutput, FF1, FFDLY},
    {"CSTOPB", Word::kControl, CSTOPB, 0}, {"CREAD", Word::kControl, CREAD, 0},
    {"PARENB", Word::kControl, PARENB, 0}, {"PARODD", Word::kControl, PARODD, 0},
    {"HUPCL", Word::kControl, HUPCL, 0},   {"CLOCAL", Word::kControl, CLOCAL, 0},
    {"B0", Word::kControl, B0, CBAUD},       {"B75", Word::kControl, B75, CBAUD},
    {"B110", Word::kControl, B110, CBAUD},   {"B150", Word::kControl, B150, CBAUD},
    {"B300", Word::kControl, B300, CBAUD},   {"B600", Word::kControl, B600, CBAUD},
    {"B1200", Word::kControl, B1200, CBAUD}, {"B1800", Word::kControl, B1800, CBAUD},
    {"B2400", Word::kControl, B2400, CBAUD}, {"B4800", Word::kControl, B4800, CBAUD},
    {"B9600", Word::kControl, B9600, CBAUD}, {"B19200", Word::kControl, B19200, CBAUD},
    {"B38400", Word::kControl, B38400, CBAUD},
    {"CS5", Word::kControl, CS5, CSIZE}, {"CS6", Word::kControl, CS6, CSIZE},
    {"CS7", Word::kControl, CS7, CSIZE}, {"CS8", Word::kControl, CS8, CSIZE},
    {"ISIG", Word::kLocal, ISIG, 0},     {"ICANON", Word::kLocal, ICANON, 0},
    {"XCASE", Word::kLocal, XCASE, 0},   {"ECHO", Word::kLocal, ECHO, 0},
    {"ECHOE", Word::kLocal, ECHOE, 0},   {"ECHOK", Word::kLocal, ECHOK, 0},
    {"ECHONL", Word::kLocal, ECHONL, 0}, {"NOFLSH", Word::kLocal, NOFLSH, 0},
};

tcflag_t& word_of(termios* t, Word w) {
  switch (w) {
    case Word::kInput: return t->c_iflag;
    case Word::kOutput: return t->c_oflag;
    case Word::kControl: return t->c_cflag;
    case Word::kLocal: break;
  }
  return t->c_lflag;
}

void apply_word(termios* t, std::string_view word) {
  const bool clear = !word.empty() && word[0] == '-';
  if (clear) word.remove_prefix(1);
  // Names match exactly, case included; an unknown word changes nothing.
  for (const FlagName& f : kFlagNames) {
    if (word != f.name) continue;
    tcflag_t& w = word_of(t, f.word);
    if (f.mask != 0) {
      if (clear) return;  // fields have no '-' form
      w = (w & ~f.mask) | f.bits;
    } else if (clear) {
      w &= ~f.bits;
    } else {
      w |= f.bits;
    }
    return;
  }
}

}  // namespace

// Edits modes in place from the first line of words, left to right, so the later word wins: "CS7
// CS8" ends as CS8.
void port_defs_parse_flags(termios* modes, const char* words) {
  std::string_view text(words);
  if (const auto nl = text.find('\n'); nl != std::string_view::npos) text = text.substr(0, nl);
  while (!text.empty()) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = text.find_first_of(" \t");
    apply_word(modes, text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
}

int port_defs_apply(const char* name, termios* modes) {
  const std::string path = core::g_proc.root + "/config/port_defs";
  // Outside the data tree: the installation's settings.
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  char line[512];
  // Matching lines all apply, in file order. A line holds at most 511 bytes with its newline; the
  // rest is read as a line of its own.
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#' || line[0] == '*') continue;
    char* colon = std::strchr(line, ':');
    if (colon == nullptr) continue;
    *colon = 0;
    if (std::strcmp(line, name) != 0) continue;
    char* words = colon + 1;
    if (char* third = std::strchr(words, ':')) *third = 0;
    port_defs_parse_flags(modes, words);
  }
  std::fclose(f);
  return 1;
}

void port_configure(int p, const char* name) {
  termios* work = port_work_termio(p);
  (void)get_modes(p, work);
  // An existing file without an entry for name also gives 1, and the modes just read are set again
  // unchanged.
  if (port_defs_apply(name, work) == 1) (void)set_modes(p, work);
}

// ---- what the core calls through its terminal port, and start-up ----
using namespace core;

int term_current_port() { return term::g_term.port; }
int term_port_input_fd(int port) { return term::port_fd_raw(port); }

void term_port0_to_devnull() {
  const int fd = vurn::sys_open("/dev/null", O_RDONLY | O_CLOEXEC);
  // As "/dev/null" is no terminal, mode calls on port 0 now reach port 1. If the open fails, port
  // 0 stays as it was.
  if (fd >= 0) term::port_init(0, fd);
}

void port_restore_after_fault() {
  // The interrupted code may be about to read errno, so the handler must leave it unchanged.
  const int saved = errno;
  if (term::g_port_flags.startup_saved) (void)tty_ioctl_set(term::effective(0).fd, &term::g_copy_a);
  errno = saved;
}

// Start-up: the terminal model, the six ports, the mode flags.
bool start_terminal_model_needs_adapter() {
  term::g_term.model = term::term_model();
  term::port_init_standard();
  term::g_port_flags.console = g_proc.host_variant_sco;
  term::g_port_flags.paging = g_proc.paging;
  return (term::g_term.model & term::kModelAdapter) != 0;
}

// Start-up: port 0 gets the keyboard input mode before the adapter starts.
int start_terminal_adapter() {
  // Must precede port_set_input_mode_default, which reads keep_cr when it decides on ICRNL.
  term::g_port_flags.keep_cr = g_proc.ignore_crnl;
  term::g_term.port = term::kPortUser;
  term::port_set_input_mode_default(0);
  return term::omt_init();
}

}  // namespace interp::term
