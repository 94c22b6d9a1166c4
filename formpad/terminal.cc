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

char mtermname[50];  // the terminal name with -T

// A string capability that the description has and that is not empty.
const char* present(const char* s) {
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
  for (int i = 0; i < 6; ++i) xkey_incodes[i] = cap_str(kFirst[i]);
  if (xkey_incodes[5] == nullptr) xkey_incodes[5] = "\b";
  xkey_incodes[6] = cap_str("PD");
  if (xkey_incodes[6] == nullptr) xkey_incodes[6] = cap_str("kN");
  xkey_incodes[7] = cap_str("PU");
  if (xkey_incodes[7] == nullptr) xkey_incodes[7] = cap_str("kP");
  static constexpr const char* kFunction[] = {
      "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k;",
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
      "FA", "FB", "FC", "FD", "FE", "FF"};
  for (int i = 0; i < 25; ++i) xkey_incodes[12 + i] = cap_str(kFunction[i]);
}

void load_terminfo_keys() {
  static constexpr const char* kFirst[] = {"kcuu1", "kcud1", "kcub1", "kcuf1",
                                           "kdch1", "kbs",   "knp",   "kpp"};
  for (int i = 0; i < 8; ++i) xkey_incodes[i] = info_str(kFirst[i]);
  static constexpr const char* kFunction[] = {
      "kf0",  "kf1",  "kf2",  "kf3",  "kf4",  "kf5",  "kf6",  "kf7",  "kf8",
      "kf9",  "kf10", "kf11", "kf12", "kf13", "kf14", "kf15", "kf16", "kf17",
      "kf18", "kf19", "kf20", "kf21", "kf22", "kf23", "kf24"};
  for (int i = 0; i < 25; ++i) xkey_incodes[12 + i] = info_str(kFunction[i]);
}

bool load_termcap() {
  const char* name = std::getenv("TERM");
  std::snprintf(mtermname, sizeof mtermname, "%s", name ? name : "");
  static char tcap_buff[10000];
  if (tgetent(tcap_buff, mtermname) != 1) return false;
  load_termcap_keys();
  T_CLEAR = cap_str("cl");
  T_UP = cap_str("up");
  T_DN = cap_str("do");
  T_LT = cap_str("le");
  T_RT = cap_str("nd");
  T_HOME = cap_str("ho");
  T_CUP = cap_str("cm");
  T_SGR0 = cap_str("me");
  T_STANDON = cap_str("rv");
  T_STANDOFF = cap_str("re");
  T_ULON = cap_str("us");
  T_ULOFF = cap_str("ue");
  T_DIM = cap_str("mh");
  T_LINES = tgetnum(const_cast<char*>("li"));
  attrib_space = tgetnum(const_cast<char*>("sg"));
  return true;
}

bool load_terminfo() {
  // A description loaded before (the modes were restored and set again) is
  // replaced, not leaked.
  if (cur_term != nullptr) del_curterm(cur_term);
  int err = 0;
  if (setupterm(nullptr, 1, &err) != OK) return false;
  load_terminfo_keys();
  T_CLEAR = info_str("clear");
  T_UP = info_str("cuu1");
  T_DN = info_str("cud1");
  T_LT = info_str("cub1");
  T_RT = info_str("cuf1");
  T_HOME = info_str("home");
  T_CUP = info_str("cup");
  T_SGR0 = info_str("sgr0");
  if (use_reverse) {
    T_STANDON = info_str("rev");
    T_STANDOFF = info_str("sgr0");
  } else {
    T_STANDON = info_str("smso");
    T_STANDOFF = info_str("rmso");
  }
  T_ULON = info_str("smul");
  T_ULOFF = info_str("rmul");
  T_DIM = info_str("dim");
  T_LINES = tigetnum(const_cast<char*>("lines"));
  attrib_space = tigetnum(const_cast<char*>("xmc"));
  return true;
}

}  // namespace

int m_out(int c) {
  return std::putc(c, term_out) == EOF ? EOF : c;
}

int M_putp(const char* cap) {
  int result = 0;
  if (cap != nullptr) result = tputs(cap, 1, m_out);
  std::fflush(term_out);
  return result;
}

int setup_ttymode() {
  if (tfd == -1) {
    tfd = sys_open_tty();
    if (tfd == -1) return 1;
    if (stdin_flag) tty_fd = tfd;
    if (tcgetattr(tfd, &terminal_old) != 0) {
      ::close(tfd);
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
  terminal_new.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  terminal_new.c_oflag = 0;
  terminal_new.c_cc[VMIN] = 1;
  terminal_new.c_cc[VTIME] = 0;
  terminal_new.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSIZE);
  terminal_new.c_cflag |= CS8;
  terminal_new.c_lflag = 0;
  (void)tcsetattr(tfd, TCSADRAIN, &terminal_new);  // a hung-up terminal ends at the next read
  return 0;
}

void restore_ttymode() {
  if (ttym) {
    (void)reset_shell_mode();  // fails harmlessly when descriptor 1 is no terminal
    ttym = 0;
  }
  if (tfd != -1) (void)tcsetattr(tfd, TCSADRAIN, &terminal_old);
}

void go_cooked() {
  if (tfd != -1) (void)tcsetattr(tfd, TCSADRAIN, &terminal_old);
}

bool load_terminal_description() {
  attrib_space = 0;
  if (!(use_termcap ? load_termcap() : load_terminfo())) return false;
  if (attrib_space < 0) attrib_space = 0;
  if (attrib_space > 0) {
    // Magic-cookie terminals are driven with control keys as arrows.
    xkey_incodes[8] = "\x0b";
    xkey_incodes[9] = "\x0c";
    xkey_incodes[10] = "\x0a";
  } else {
    xkey_incodes[8] = xkey_incodes[9] = xkey_incodes[10] = nullptr;
  }
  xkey_incodes[kMousePosition] = "\x1b>";
  ttym = 1;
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
  graph_on = graph_off = nullptr;
  std::memcpy(txxxgraph, "-|+++++++++", sizeof txxxgraph);
  if (use_termcap) {
    if (cap_str("G3") == nullptr) return;
    graph_on = cap_str("GS");
    graph_off = cap_str("GE");
    static constexpr const char* kNames[11] = {"GH", "GV", "GC", "GU", "GD", "G3",
                                               "G2", "G1", "G4", "GR", "GL"};
    for (int i = 0; i < 11; ++i)
      if (const char* s = cap_str(kNames[i])) txxxgraph[i] = s[0];
    return;
  }
  const char* acs = info_str("acsc");
  const char* on = info_str("smacs");
  const char* off = info_str("rmacs");
  if (acs == nullptr || on == nullptr || off == nullptr) return;
  graph_on = on;
  graph_off = off;
  (void)M_putp(info_str("enacs"));
  const std::string_view pairs(acs);
  for (int i = 0; i < 11; ++i)
    for (std::size_t p = 0; p + 1 < pairs.size(); p += 2)
      if (pairs[p] == vt100graph[i]) {
        txxxgraph[i] = pairs[p + 1];
        break;
      }
}

void leave_terminal() {
  if (tfd == -1) return;
  if (T_LINES > 0) (void)sposition(0, T_LINES - 1);
  std::fflush(term_out);
  restore_ttymode();
}

void win_exit(int status) {
  leave_terminal();
  std::exit(status);
}

}  // namespace formpad
