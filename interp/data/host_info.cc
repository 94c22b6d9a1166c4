/*
 * Reads host facts from uname and strict decimal numbers from the environment. Only get_uname
 * changes the stored record; node_number asks uname again, so it needs no earlier call.
 */
#include "interp/data/host_info.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

utsname g_host_record{};

}  // namespace

void get_uname() {
  if (::uname(&g_host_record) == -1 || g_host_record.release[0] == '\0')
    std::perror("uname failure!");
}

const utsname& host_record() { return g_host_record; }

int node_number_of(const char* nodename) {
  std::size_t end = std::strlen(nodename);
  std::size_t start = end;
  while (start > 0 && nodename[start - 1] >= '0' && nodename[start - 1] <= '9') --start;
  long value = 0;
  // For "node12" start is 4 and value goes 1, 12. The limit is tested after each digit, before the
  // next multiplication can grow the number further.
  for (std::size_t i = start; i < end; ++i) {
    value = value * 10 + (nodename[i] - '0');
    if (value > INT_MAX) return 1;  // no node number of a sane installation
  }
  return value == 0 ? 1 : static_cast<int>(value);
}

int node_number() {
  utsname host{};
  if (::uname(&host) == -1) return 1;
  return node_number_of(host.nodename);
}

int env_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return -1;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Signs, blanks and trailing text are refused too: "-5", " 5" and "12a" all give -1.
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}
