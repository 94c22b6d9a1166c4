// The report of a fatal signal (error 65), written from inside its handler.
// The signal may have struck anywhere: inside malloc, inside stdio holding a
// stream's lock, halfway through a report. So the handler uses nothing that
// such a place could hold: no stdio, no allocation, no locale, no time zone
// lookup; only fixed buffers, open/fcntl/write and clock_gettime. What cannot
// be found out that way (the log's path, the login name, the local time's
// offset from UTC) is fixed beforehand by fatal_report_prepare.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/syserr.h"
#include "vurn/host/restart.h"
#include "vurn/names/path_settings.h"

namespace interp::core {

namespace {

constexpr std::size_t kPathBytes = 1024;

struct Prepared {
  char log_path[kPathBytes];
  char tmp_dir[kPathBytes];
  char login[64];
  long utc_offset_s;  // local time minus UTC when prepared
  bool ready;
};

Prepared g_fatal{};

// A bounded text being built: appends that do not fit are cut.
struct Text {
  char* at;
  char* end;

  void put(const char* s) {
    while (*s != 0 && at < end) *at++ = *s++;
  }
  void put(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && at < end; ++i) *at++ = s[i];
  }
  void number(long v, int width = 0) {
    char digits[24];
    char* const stop = digits + sizeof digits;
    char* first = stop;  // digits are written backwards from the end
    const bool negative = v < 0;
    unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      *--first = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    while (stop - first < width && first > digits) *--first = '0';
    if (negative) put("-");
    put(first, static_cast<std::size_t>(stop - first));
  }
};

void copy(char* to, std::size_t size, const char* from) {
  std::size_t n = std::strlen(from);
  if (n >= size) n = size - 1;
  std::memcpy(to, from, n);
  to[n] = 0;
}

// The date and time of the report as the other reports show them
// (mm/dd/yy and hh:mm:ss), from the offset fixed beforehand.
void timestamp(Text& t) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long local = static_cast<long>(now.tv_sec) + g_fatal.utc_offset_s;
  long days = local / 86400;
  long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  t.number(month, 2);
  t.put("/");
  t.number(day, 2);
  t.put("/");
  t.number(year % 100, 2);
  t.put(" ");
  t.number(secs / 3600, 2);
  t.put(":");
  t.number(secs / 60 % 60, 2);
  t.put(":");
  t.number(secs % 60, 2);
}

// One report in the layout of a mode-1 report, with line ending e.
std::size_t format(char* buffer, std::size_t size, const char* name, const char* e) {
  Text t{buffer, buffer + size};
  t.put(e);
  t.put("KWE SYSTEM ERROR: ");
  t.put(name);
  t.put(e);
  t.put("creating core file in ");
  t.put(g_fatal.tmp_dir);
  t.put(e);
  t.put("Login: ");
  t.put(g_fatal.login);
  t.put(" Pid ");
  t.number(static_cast<long>(::getpid()));
  t.put(" ");
  timestamp(t);
  t.put(e);
  return static_cast<std::size_t>(t.at - buffer);
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
}

// Appends to the error log with one write, under the lock every report
// takes when it can be had within a short bounded while. The log is accepted
// only as a regular file reached without a symbolic link; a pipe planted in
// its place does not hold the open up.
void append_to_log(const char* text, std::size_t n) {
  const int fd = vurn::restart_on_eintr([] {
    // Outside the data tree: the error log.
    return ::open(g_fatal.log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0660);
  });
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  (void)errlog_lock_bounded(fd, [](int f, const struct flock& lock) {
    return vurn::restart_on_eintr([&] { return ::fcntl(f, F_SETLK, &lock); });
  });
  write_all(fd, text, n);
  ::close(fd);  // gives the lock back
}

}  // namespace

void fatal_report_prepare() {
  copy(g_fatal.log_path, sizeof g_fatal.log_path, vurn::errlog_path(g_proc.root).c_str());
  copy(g_fatal.tmp_dir, sizeof g_fatal.tmp_dir, (g_proc.root + "/tmp").c_str());
  copy(g_fatal.login, sizeof g_fatal.login, g_proc.login_name.c_str());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  g_fatal.utc_offset_s = localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
  g_fatal.ready = true;
}

const char* fatal_report_dir() { return g_fatal.tmp_dir; }

void fatal_report(const char* name) {
  if (!g_fatal.ready) return;
  char text[2 * kPathBytes + 256];
  const std::size_t n = format(text, sizeof text, name, "\n");
  append_to_log(text, n);
  const char* e = g_settings.emulation ? "\r\n" : "\x9BY \n";
  const std::size_t m = format(text, sizeof text, name, e);
  write_all(2, text, m);
}

}  // namespace interp::core
