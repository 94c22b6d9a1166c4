#include "interp/core/syserr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/core/vurn_adapter.h"
#include "vurn/l_vurnerr.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/names/path_settings.h"

namespace interp::core {

namespace {

// A report in progress ignores nested calls.
int g_reentry = 0;
char g_message[1024];
char g_date[32];
char g_time[32];
// The extra line of the next report ("" for none).
std::string g_note;
// The open error log of the report being written.
std::FILE* g_errlog = nullptr;
int g_errlog_fd = -1;

// Single-quotes a value for a shell command line.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// A report is built in memory and reaches the log with one appending write
// when the log is closed: reports of several processes never interleave,
// whether or not the lock could be had, and a killed process has either
// written its report or not. The write is a host call a test can count.
// One report at a time: the buffer of the one open log stream.
char g_report_buffer[16384];

void write_message(std::FILE* stream, const char* message, const char* e) {
  const char* nl = std::strchr(message, '\n');
  if (nl != nullptr) {
    std::fwrite(message, 1, static_cast<std::size_t>(nl - message), stream);
    std::fputs(e, stream);
    std::fputs(nl + 1, stream);
  } else {
    std::fputs(message, stream);
  }
  std::fputs(e, stream);
}

}  // namespace

const char* vurn_errmsg(int code) {
  // The table's texts are string literals: NUL-terminated.
  return vurn_error_text(code).data();
}

void syserr_timestamp(char* date, char* time) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (std::strftime(date, 32, "%m/%d/%y", &local) == 0) date[0] = 0;
  if (std::strftime(time, 32, "%H:%M:%S", &local) == 0) time[0] = 0;
}

void syserr_print(std::FILE* stream, const char* message, int kind, int mode) {
  const char* e = "\n";
  // A run without a terminal (-s) writes plain line ends where the stream
  // is no terminal either (a file, a pipe).
  const bool plain = g_settings.server_mode && ::isatty(::fileno(stream)) == 0;
  if (plain)
    e = "\n";
  else if (kind == kKindScreen && !g_settings.emulation)
    e = "\x9BY \n";
  else if (kind == kKindScreen || kind == kKindPlain)
    e = "\r\n";
  std::fputs(e, stream);
  std::fputs("KWE SYSTEM ERROR: ", stream);
  write_message(stream, message, e);
  // The note may hold several lines.
  for (std::size_t from = 0; from < g_note.size();) {
    std::size_t end = g_note.find('\n', from);
    if (end == std::string::npos) end = g_note.size();
    std::fwrite(g_note.data() + from, 1, end - from, stream);
    std::fputs(e, stream);
    from = end + 1;
  }
  const char* login = g_proc.login_name.c_str();
  if (mode == 1 || mode == 2 || mode == 3) {
    std::fprintf(stream, "Login: %s Pid %d %s %s", login, static_cast<int>(::getpid()), g_date,
                 g_time);
    std::fputs(e, stream);
    std::fflush(stream);
    return;
  }
  const user_page* up = g_machine.part != nullptr ? &page() : nullptr;
  const int pvol = up ? up->pvol : 0, lib = up ? up->lib : 0, prog = up ? up->prog : 0;
  const int seg = up ? up->seg : 0;
  const int byte = il_pc_offset();
  int sysvol = 0;
  char volname[64] = "";
  if (up != nullptr && vurn_system_volume(pvol, &sysvol, volname, sizeof volname)) {
    std::fprintf(stream, "PVOL %d (%*d:%s) LIB %d PROG %d SEG 0x%02X BYTE 0x%02X", pvol,
                 sysvol > 9 ? 2 : 1, sysvol, volname, lib, prog, seg, byte);
  } else {
    std::fprintf(stream, "PVOL %d LIB %d PROG %d SEG 0x%02X BYTE 0x%02X", pvol, lib, prog, seg,
                 byte);
  }
  std::fputs(e, stream);
  std::fprintf(stream, "Login: %s Pid %d User: %d Orig %d %s %s", login,
               static_cast<int>(::getpid()), g_machine.user, g_machine.orig, g_date, g_time);
  std::fputs(e, stream);
  std::fflush(stream);
}

std::FILE* errlog_open() {
  const std::string path = vurn::errlog_path(g_proc.root);
  // The group's log, in a directory the group writes: never through a link,
  // never held up by a pipe planted in its place.
  // Outside the data tree: the error log.
  const int fd = vurn::sys_open_shared(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_NONBLOCK,
                                       0660, vurn::SharedFileOwner::kGroup);
  if (fd < 0) {
    std::fprintf(stderr, "Failed to create/open system error file %s\n", path.c_str());
    std::perror("");
    return nullptr;
  }
  // Any member can hold the lock: it is waited for a short while only, and
  // the report is written without it after that.
  (void)errlog_lock_bounded(fd, [](int f, const struct flock& lock) {
    return vurn::sys_lock_try(f, static_cast<vurn::LockKind>(lock.l_type), lock.l_start, lock.l_len) ? 0 : -1;
  });
  std::FILE* stream = ::fmemopen(g_report_buffer, sizeof g_report_buffer, "w");
  if (stream == nullptr) {
    const int saved = errno;
    vurn::sys_close(fd);
    errno = saved;
    std::fprintf(stderr, "Failed to fdopen() system error file %s\n", path.c_str());
    std::perror("");
    return nullptr;
  }
  g_errlog = stream;
  g_errlog_fd = fd;
  return stream;
}

void errlog_close() {
  if (g_errlog == nullptr) return;
  std::fflush(g_errlog);
  const long size = std::ftell(g_errlog);
  std::fclose(g_errlog);
  if (size > 0) (void)vurn::sys_write_stream(g_errlog_fd, g_report_buffer, static_cast<std::size_t>(size));
  vurn::sys_close(g_errlog_fd);  // gives the lock back
  g_errlog = nullptr;
  g_errlog_fd = -1;
}

void errlog_mail() {
  const char* to = std::getenv("KWE_MAILTO");
  if (to == nullptr || *to == 0) return;
  // The administrator's own command line runs as given; the path we put in
  // front of it is quoted. Run once: a failure is not retried. The mail is
  // of the installation's default log on purpose, even when KWE_ERRLOG sends
  // this report elsewhere: the administrator watches the one log.
  const std::string cmd =
      "tail -3 " + shell_quote(vurn::default_errlog_path(g_proc.root)) + " | " + to;
  (void)std::system(cmd.c_str());
}

void unexpected_signal(int sig) {
  char name[16];
  if (sig == SIGHUP)
    std::strcpy(name, "SIGHUP");
  else
    std::snprintf(name, sizeof name, "%d", sig);
  syserr(kModeReport, err::kUnexpectedSignal, name);
}

void wait_return_key() {
  if (g_settings.server_mode) return;  // no error waits for a key in server mode
  const int fd = term_port_input_fd(0);
  termios saved{};
  const bool is_tty = ::isatty(fd) && tty_ioctl_get(fd, &saved) == 0;
  if (is_tty) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    (void)tty_ioctl_set(fd, &raw);
  }
  for (;;) {
    unsigned char c;
    if (vurn::sys_read_some(fd, &c, 1) != 1) break;
    c &= 0x7F;
    if (c == '\r' || c == '\n') break;
  }
  if (is_tty) (void)tty_ioctl_set(fd, &saved);
}

void il_error_enter_monitor() {
  term_keyboard_unlock_if_locked();
  term_cursor_at(23, 0);
  if (g_settings.server_mode) return;  // the terminal may not be read
  if (!monitor_use_allowed()) return;  // offered only with -I or an attach
  term_write_string("Press <ENTER> to enter IL-monitor ");
  out_flush();
  wait_return_key();
  wait_return_key();
  // The monitor stops at once, at the failing location.
  monitor_stop_at_current_location();
  ilmon_step_hook();
  page().no_range_check = 0;
}

void syserr_note(const std::string& line) { g_note = line; }

int vsyserr(int mode, int number, va_list args) {
  if (g_reentry++ != 0) return 0;
  if (number == err::kTerminalRead) {
    if (g_proc.stage != 0) mode = kModeStartup;
    term_port0_to_devnull();
  }
  syserr_timestamp(g_date, g_time);
  const char* format = syserr_format(number);
  if (format == nullptr)
    std::snprintf(g_message, sizeof g_message, "Unknown error %d", number);
  else
    std::vsnprintf(g_message, sizeof g_message, format, args);
  if (std::FILE* log = errlog_open()) {
    syserr_print(log, g_message, kKindLog, mode);
    errlog_close();
    errlog_mail();
  }
  out_flush();
  if (mode == kModeStartup) {
    term_write_string("\r\n\n");
  } else {
    term_cursor_at(20, 0);
    for (int i = 0; i < 3; ++i) {
      term_erase_to_eol();
      term_write_string("\n");
    }
    term_cursor_at(19, 0);
  }
  out_flush();
  syserr_print(stderr, g_message, mode == kModeStartup ? kKindPlain : kKindScreen, mode);
  g_note.clear();
  g_reentry = 0;
  if (mode == kModeIlError) {
    // The cursor goes below the report on every terminal but that of a
    // child detached from it that may not use the monitor.
    if (!is_detached_child() || monitor_use_allowed()) il_error_enter_monitor();
    if (g_machine.part != nullptr) {
      page().pvol = 0;
      page().lib = 0;
      page().esc = 0;
    }
    trof_escape();
    restart_longjmp(1);  // with ESC 0 the ESCAPE path does not come back
  }
  if (number != err::kUnexpectedSignal && number != err::kCoreFile) wait_return_key();
  return 0;
}

int syserr(int mode, int number, ...) {
  va_list args;
  va_start(args, number);
  const int r = vsyserr(mode, number, args);
  va_end(args);
  return r;
}

void il_error(int number, ...) {
  va_list args;
  va_start(args, number);
  vsyserr(kModeIlError, number, args);
  va_end(args);
  // A nested error during a report is dropped by syserr; the instruction
  // that raised it must still not go on.
  restart_longjmp(1);
}

}  // namespace interp::core
