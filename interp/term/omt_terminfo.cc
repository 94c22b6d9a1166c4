#include "interp/term/omt_terminfo.h"

#include <curses.h>
#include <term.h>

namespace interp::term {

namespace {
// The entry ti_load read last. Only this one is ours to release: another
// part of the process (a curses screen) may hold the entry that is current
// and keep using it after we read ours.
TERMINAL* g_own = nullptr;
}  // namespace

bool ti_load(const char* name, int fd) {
  TERMINAL* before = cur_term;
  int err = 0;
  if (setupterm(name, fd, &err) != OK) {
    // A failed read leaves no terminal current; the one before stays.
    if (cur_term == nullptr && before != nullptr) set_curterm(before);
    return false;
  }
  if (g_own != nullptr && g_own != cur_term) del_curterm(g_own);
  g_own = cur_term;
  return true;
}

const char* ti_string(const char* capname) {
  char* s = tigetstr(capname);
  return s == nullptr || s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

int ti_number(const char* capname, int absent) {
  const int n = tigetnum(capname);
  return n < 0 ? absent : n;
}

bool ti_flag(const char* capname) { return tigetflag(capname) > 0; }

const char* ti_param(const char* str, long p1, long p2, long p3, long p4, long p5, long p6, long p7, long p8,
                     long p9) {
  if (str == nullptr) return nullptr;
  return tparm(str, p1, p2, p3, p4, p5, p6, p7, p8, p9);
}

void ti_put(const char* str, int (*put)(int)) {
  if (str != nullptr) tputs(str, 1, put);
}

}  // namespace interp::term
