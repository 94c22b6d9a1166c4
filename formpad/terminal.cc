// Terminal modes, the terminal description and the program's ends.
#include "formpad/terminal.h"

#include <fcntl.h>
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>
#include <termcap.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "formpad/draw.h"
#include "formpad/sys_io.h"

namespace formpad {
namespace {

// Set by load_termcap, cut to 49 characters, and kept at file scope so that go_raw can name the
// type in its error message.
char mtermname[50];  // the terminal name with -T

// A string capability that the description has and that is not empty.
const char* present(const char* s) {
  // tigetstr answers with the pointer value -1 for a name that is no string capability and with
  // null for an absent one. Both, and an empty string, become nullptr, so callers test for one
  // value only.
  return (s != nullptr && s != reinterpret_cast<const char*>(-1) && *s != '\0') ? s
                                                                                : nullptr;
}

const char* info_str(const char* capname) {
  return present(tigetstr(const_cast<char*>(capname)));
}

const char* cap_str(const char* id) {
  // No string area: ncurses would copy into it unbounded; the returned
  // string lives as long as the loaded entry.
  return present(tgetstr(const_cast<char*>(id), nullptr));
}

void load_termcap_keys() {
  static constexpr const char* kFirst[] = {"ku", "kd", "kl", "kr", "kD", "kb"};
  for (int i = 0; i < 6; ++i) caps.key_codes[i] = cap_str(kFirst[i]);
  // A description without a backspace key still gets one: the plain backspace byte.
  if (caps.key_codes[5] == nullptr) caps.key_codes[5] = "\b";
  caps.key_codes[6] = cap_str("PD");
  if (caps.key_codes[6] == nullptr) caps.key_codes[6] = cap_str("kN");
  caps.key_codes[7] = cap_str("PU");
  if (caps.key_codes[7] == nullptr) caps.key_codes[7] = cap_str("kP");
  static constexpr const char* kFunction[] = {
      "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k;",
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
      "FA", "FB", "FC", "FD", "FE", "FF"};
  // Fills positions 12 to 36. Positions 8 to 10 are left to load_terminal_description.
  for (int i = 0; i < 25; ++i) caps.key_codes[12 + i] = cap_str(kFunction[i]);
}

void load_terminfo_keys() {
  static constexpr const char* kFirst[] = {"kcuu1", "kcud1", "kcub1", "kcuf1",
                                           "kdch1", "kbs",   "knp",   "kpp"};
  for (int i = 0; i < 8; ++i) caps.key_codes[i] = info_str(kFirst[i]);
  static constexpr const char* kFunction[] = {
      "kf0",  "kf1",  "kf2",  "kf3",  "kf4",  "kf5",  "kf6",  "kf7",  "kf8",
      "kf9",  "kf10", "kf11", "kf12", "kf13", "kf14", "kf15", "kf16", "kf17",
      "kf18", "kf19", "kf20", "kf21", "kf22", "kf23", "kf24"};
  for (int i = 0; i < 25; ++i) caps.key_codes[12 + i] = info_str(kFunction[i]);
}

bool load_termcap() {
  const char* name = std::getenv("TERM");
  std::snprintf(mtermname, sizeof mtermname, "%s", name ? name : "");
  static char tcap_buff[10000];
  // Only 1 means that an entry was found; 0 (no such entry) and -1 (no database) both fail. An
  // unset TERM is looked up as an empty name.
  if (tgetent(tcap_buff, mtermname) != 1) return false;
  load_termcap_keys();
  for (const CapabilityName& c : kCapabilityNames)
    if (c.field != nullptr) caps.*c.field = cap_str(c.termcap);
  // A missing number comes back negative: leave_terminal then skips the cursor move, and
  // load_terminal_description raises attrib_space to 0.
  caps.screen_lines = tgetnum(const_cast<char*>("li"));
  caps.attrib_space = tgetnum(const_cast<char*>("sg"));
  return true;
}

bool load_terminfo() {
  // A description loaded before (the modes were restored and set again) is
  // replaced, not leaked.
  if (cur_term != nullptr) del_curterm(cur_term);
  int err = 0;
  // With an error pointer, setupterm returns its failure instead of printing a message and
  // exiting, so go_raw can restore the modes first.
  if (setupterm(nullptr, 1, &err) != OK) return false;
  load_terminfo_keys();
  for (const CapabilityName& c : kCapabilityNames) {
    if (c.field == nullptr) continue;
    // With use_reverse 0, stand_on comes from smso and stand_off from rmso instead of rev and
    // sgr0. Rows without a plain name load the same string either way.
    caps.*c.field = info_str(!use_reverse && c.terminfo_plain != nullptr ? c.terminfo_plain : c.terminfo);
  }
  caps.screen_lines = tigetnum(const_cast<char*>("lines"));
  caps.attrib_space = tigetnum(const_cast<char*>("xmc"));
  return true;
}

}  // namespace

// The key and alternate-set strings at the top are shown by the dump but
// loaded by no description: they show as absent. The dim string is loaded
// but not shown.
const std::array<CapabilityName, 24> kCapabilityNames = {{
    {"T_KEYUP", nullptr, nullptr, nullptr, nullptr},
    {"T_KEYDN", nullptr, nullptr, nullptr, nullptr},
    {"T_KEYLT", nullptr, nullptr, nullptr, nullptr},
    {"T_KEYRT", nullptr, nullptr, nullptr, nullptr},
    {"T_KEYDL", nullptr, nullptr, nullptr, nullptr},
    {"T_KEYBS", nullptr, nullptr, nullptr, nullptr},
    {"T_KEYNP", nullptr, nullptr, nullptr, nullptr},
    {"T_KEYPP", nullptr, nullptr, nullptr, nullptr},
    {"T_ALTON", nullptr, nullptr, nullptr, nullptr},
    {"T_ALTOFF", nullptr, nullptr, nullptr, nullptr},
    {"T_ALTINI", nullptr, nullptr, nullptr, nullptr},
    {"T_CLEAR", "cl", "clear", nullptr, &Capabilities::clear},
    {"T_UP", "up", "cuu1", nullptr, &Capabilities::up},
    {"T_DN", "do", "cud1", nullptr, &Capabilities::down},
    {"T_LT", "le", "cub1", nullptr, &Capabilities::left},
    {"T_RT", "nd", "cuf1", nullptr, &Capabilities::right},
    {"T_HOME", "ho", "home", nullptr, &Capabilities::home},
    {"T_CUP", "cm", "cup", nullptr, &Capabilities::cursor_move},
    {"T_SGR0", "me", "sgr0", nullptr, &Capabilities::attributes_off},
    {"T_STANDON", "rv", "rev", "smso", &Capabilities::stand_on},
    {"T_STANDOFF", "re", "sgr0", "rmso", &Capabilities::stand_off},
    {"T_ULON", "us", "smul", nullptr, &Capabilities::underline_on},
    {"T_ULOFF", "ue", "rmul", nullptr, &Capabilities::underline_off},
    {nullptr, "mh", "dim", nullptr, &Capabilities::dim},
}};

// tputs passes its callback nothing but the byte, so the destination has to be the global
// term_out.
int m_out(int c) {
  return std::putc(c, term_out) == EOF ? EOF : c;
}

// A null capability sends nothing, but bytes already buffered in term_out are still flushed.
int M_putp(const char* cap) {
  int result = 0;
  if (cap != nullptr) result = tputs(cap, 1, m_out);
  std::fflush(term_out);
  return result;
}

int setup_ttymode() {
  // Opening the terminal and saving its modes happen once; later calls, such as go_raw after
  // go_cooked, only set the raw modes again.
  if (tfd == -1) {
    tfd = sys_open_tty();
    if (tfd == -1) return 1;
    if (stdin_flag) tty_fd = tfd;
    if (tcgetattr(tfd, &terminal_old) != 0) {
      ::close(tfd);
      // Back to -1, so that restore_ttymode never applies a terminal_old that was not read and a
      // later call tries the open again.
      tfd = -1;
      return 1;
    }
    terminal_new = terminal_old;
    install_hangup_handler();
  }
  if (debug_flag) {
    std::printf("IFLAG = %xx\n\r", static_cast<unsigned>(terminal_new.c_iflag));
    std::fflush(stdout);
  }
  // Without ICRNL the Enter key arrives as a carriage return and stays distinct from a line feed.
  terminal_new.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  terminal_new.c_oflag = 0;
  // A read waits for one byte and has no timer of its own; sys_read_byte does its time-outs with
  // poll.
  terminal_new.c_cc[VMIN] = 1;
  terminal_new.c_cc[VTIME] = 0;
  terminal_new.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSIZE);
  terminal_new.c_cflag |= CS8;
  // Clears line buffering, echo and signal keys together, so Ctrl-C arrives as an ordinary byte.
  terminal_new.c_lflag = 0;
  (void)tcsetattr(tfd, TCSADRAIN, &terminal_new);  // a hung-up terminal ends at the next read
  return 0;
}

void restore_ttymode() {
  if (ttym) {
    (void)reset_shell_mode();  // fails harmlessly when descriptor 1 is no terminal
    // Clearing ttym makes the next go_raw load the description again. go_cooked leaves it set, so
    // the go_raw after it only changes the modes.
    ttym = 0;
  }
  // Comes after reset_shell_mode so that the modes saved at the first open are the ones that
  // remain.
  if (tfd != -1) (void)tcsetattr(tfd, TCSADRAIN, &terminal_old);
}

void go_cooked() {
  if (tfd != -1) (void)tcsetattr(tfd, TCSADRAIN, &terminal_old);
}

bool load_terminal_description() {
  caps.attrib_space = 0;
  if (!(use_termcap ? load_termcap() : load_terminfo())) return false;
  if (caps.attrib_space < 0) caps.attrib_space = 0;
  if (caps.attrib_space > 0) {
    // Magic-cookie terminals are driven with control keys as arrows.
    caps.key_codes[8] = "\x0b";
    caps.key_codes[9] = "\x0c";
    caps.key_codes[10] = "\x0a";
  } else {
    // Cleared explicitly, because an earlier load may have set these three.
    caps.key_codes[8] = caps.key_codes[9] = caps.key_codes[10] = nullptr;
  }
  caps.key_codes[kMousePosition] = "\x1b>";
  ttym = 1;
  // Needs the loaded description, since it looks up further capabilities in it.
  initgraphics();
  return true;
}

void go_raw() {
  if (setup_ttymode() != 0) {
    std::fputs("Can't init tty modes\n", stderr);
    std::exit(5);
  }
  if (ttym) return;
  if (!load_terminal_description()) {
    // The modes go back before the message is printed, so its line feed is processed normally
    // again.
    restore_ttymode();
    if (use_termcap)
      std::fprintf(stderr, "%s: I don't understand your terminal type %s\n", progname,
                   mtermname);
    else
      std::fprintf(stderr, "%s: I don't understand your terminal type\n", progname);
    std::exit(6);
  }
}

void initgraphics() {
  caps.graph_on = caps.graph_off = nullptr;
  // Copies eleven characters and the terminator. Restoring the plain set first means that a reload
  // keeps nothing from before, and that characters the terminal does not define stay printable.
  std::memcpy(caps.graph, "-|+++++++++", sizeof caps.graph);
  if (use_termcap) {
    if (cap_str("G3") == nullptr) return;
    caps.graph_on = cap_str("GS");
    caps.graph_off = cap_str("GE");
    static constexpr const char* kNames[11] = {"GH", "GV", "GC", "GU", "GD", "G3",
                                               "G2", "G1", "G4", "GR", "GL"};
    for (int i = 0; i < 11; ++i)
      if (const char* s = cap_str(kNames[i])) caps.graph[i] = s[0];
    return;
  }
  const char* acs = info_str("acsc");
  const char* on = info_str("smacs");
  const char* off = info_str("rmacs");
  // The mapping is used only together with both switching strings; otherwise graph_on stays null
  // and the plain characters remain.
  if (acs == nullptr || on == nullptr || off == nullptr) return;
  caps.graph_on = on;
  caps.graph_off = off;
  (void)M_putp(info_str("enacs"));
  // acsc is a list of pairs, a vt100 letter and then the byte to send. With "q-x|", i = 1 looks
  // for 'x', passes 'q' at p = 0, matches at p = 2 and stores '|' in graph[1]. An odd last byte is
  // ignored.
  const std::string_view pairs(acs);
  for (int i = 0; i < 11; ++i)
    for (std::size_t p = 0; p + 1 < pairs.size(); p += 2)
      if (pairs[p] == vt100graph[i]) {
        caps.graph[i] = pairs[p + 1];
        break;
      }
}

void leave_terminal() {
  if (tfd == -1) return;
  // Rows count from 0, so a 24-line screen gives row 23.
  if (caps.screen_lines > 0) (void)sposition(0, caps.screen_lines - 1);
  std::fflush(term_out);
  restore_ttymode();
}

void win_exit(int status) {
  leave_terminal();
  std::exit(status);
}

}  // namespace formpad
