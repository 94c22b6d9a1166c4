// ASSIGN DEVICE, RELEASE DEVICE and the printer information of SRM 23.
#include "interp/devices/printer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/core/usernum_client.h"
#include "interp/devices/child_signals.h"
#include "interp/statements/broadcasts.h"
#include "interp/statements/callunix.h"
#include "interp/statements/parts_port.h"
#include "interp/term/keyboard.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "vurn/host/restart.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_proc.h"

namespace interp::devices {
namespace {

using core::page;
using term::g_term;

// Results of ASSIGN DEVICE in STATUS.
constexpr int kAssigned = 0;
constexpr int kReservedElsewhere = 1;
constexpr int kAlreadyAssigned = 2;
constexpr int kCannotOpen = 3;

constexpr int kRelativeHighest = 3;      // 1-3 count from the user's PRTNUM
constexpr std::size_t kAnswerMax = 256;  // the authorisation script's line
constexpr std::size_t kNameMax = 80;     // a spool file name
constexpr int kStatusWidth = 78;
constexpr const char* kShell = "/bin/sh";
constexpr int kLowestFree = 3;

struct PrinterState {
  PrinterEntry assigned;      // type 0: none, or the terminal's printer
  bool reserved = false;      // with the user-number server
  int collect_fd = -1;        // type i: the collecting file (port 3)
  std::string collect_path;
  bool filter = false;        // port 2 reads a filter's output
};
PrinterState g_printer;

std::string printers_path() { return core::g_proc.root + "/config/printers"; }

// Ports 1 and 3 differ: a printer is assigned.
bool device_assigned() { return !term::port_same_fd(1, 3); }

// ---- the authorisation script ----

// Asks "etc/inkpass" under the KWE root whether printer n may be used: true
// with *n replaced by the printer its answer names, false when it refused
// or gave no answer. Run by argument vector: the user and printer numbers
// are its arguments. Its standard output is a pipe that never blocks it: an
// answer longer than the pipe holds is cut, never waited for.
bool authorised(const std::string& script, int* n) {
  int answer_pipe[2];
  if (::pipe2(answer_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  statements::InternalCommand command;
  command.program = script;
  command.args = {std::to_string(core::g_machine.user), std::to_string(*n)};
  command.output_fd = answer_pipe[1];
  int status = 0;
  const int ran = statements::callunix_internal(command, &status);
  ::close(answer_pipe[1]);
  char answer[kAnswerMax + 1];
  std::size_t got = 0;
  while (got < kAnswerMax) {
    const ssize_t n_read = vurn::sys_read_some(answer_pipe[0], answer + got, kAnswerMax - got);
    if (n_read <= 0) break;
    got += static_cast<std::size_t>(n_read);
  }
  ::close(answer_pipe[0]);
  if (ran != statements::kCallunixRan) return false;
  const std::string line(answer, std::find(answer, answer + got, '\n'));
  if (line.size() < 4 || line.compare(0, 3, "OK:") != 0 || line.size() > 3 + kPrinterNumberMax) return false;
  int number = 0;
  for (std::size_t i = 3; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    number = number * 10 + (line[i] - '0');
  }
  *n = number;
  return true;
}

// ---- the spool file name ----

void show_name_prompt(const char* prompt, const std::string& typed) {
  std::string shown = typed + "_";
  const std::size_t room = kStatusWidth - std::strlen(prompt);
  if (shown.size() > room) shown = "<" + shown.substr(shown.size() - (room - 1));
  statements::ev_show_status_line((prompt + shown).c_str(), false);
}

// The file name of a spool printer, typed on the status line: false when
// the user cancelled (ESC or CAN) or there is no status line.
bool ask_spool_name(const char* prompt, std::string* name) {
  const statements::EventHooks& hooks = statements::event_hooks();
  if (hooks.has_status_line != nullptr && !hooks.has_status_line()) return false;
  g_term.spool_prompt = true;
  std::string typed;
  bool accepted = false;
  for (;;) {
    show_name_prompt(prompt, typed);
    const int c = term::mgetchar();
    if (c >= 0x20 && c < 0x7F) {
      if (typed.size() < kNameMax)
        typed += static_cast<char>(c);
      else
        term::term_bell(1);
    } else if (c == 0x08) {
      if (typed.empty())
        term::term_bell(1);
      else
        typed.pop_back();
    } else if (c == '\r' || c == '\n') {
      if (!typed.empty()) {
        accepted = true;
        break;
      }
      term::term_bell(1);
    } else if (c == 0x1B || c == 0x18) {
      break;
    } else {
      term::term_bell(1);
    }
  }
  g_term.spool_prompt = false;
  statements::term_reset();
  *name = typed;
  return accepted;
}

// ---- filters ----

// A report of the filter's runner, which has no terminal of its own: it goes
// to the error log only.
void log_only(int number, const char* command, const char* text) {
  char message[512];
  std::snprintf(message, sizeof message, core::syserr_format(number), command, text);
  if (std::FILE* log = core::errlog_open()) {
    core::syserr_print(log, message, core::kKindLog, core::kModeReport);
    core::errlog_close();
  }
}

// In the detached runner: the pipes become its standard descriptors and
// the shell runs the administrator's command (a spool command with the
// typed name as its one argument, which the shell does not interpret).
[[noreturn]] void run_filter(const PrinterEntry& e, const std::string& name, int input, int output) {
  child_signal_defaults({SIGINT, SIGHUP});
  const int in = ::fcntl(input, F_DUPFD, kLowestFree);
  const int out = ::fcntl(output, F_DUPFD, kLowestFree);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
    log_only(core::err::kAssignDeviceDup, "", "");
    ::_exit(0);
  }
  ::close_range(kLowestFree, ~0U, 0);
  std::string line = e.target;
  std::vector<const char*> argv{"sh", "-c"};
  if (e.type == 'S') {
    line += " \"$1\"";
    argv.insert(argv.end(), {line.c_str(), "sh", name.c_str()});
  } else {
    argv.push_back(line.c_str());
  }
  argv.push_back(nullptr);
  ::execv(kShell, const_cast<char* const*>(argv.data()));
  log_only(core::err::kAssignDevice, e.target, std::strerror(errno));
  ::_exit(0);
}

// Starts the filter of e detached: port 3 writes its standard input, port
// 2 reads its standard output. False (reported on standard error) when a
// pipe or a process could not be made.
bool start_filter(const PrinterEntry& e, const std::string& name) {
  int to_filter[2], from_filter[2];
  if (::pipe2(to_filter, O_CLOEXEC) != 0) {
    std::perror("assign_device pipe call");
    return false;
  }
  if (::pipe2(from_filter, O_CLOEXEC) != 0) {
    std::perror("assign_device pipe call");
    ::close(to_filter[0]);
    ::close(to_filter[1]);
    return false;
  }
  // Signals stay held in both children until the runner has put the
  // defaults back.
  sigset_t held;
  const pid_t child = fork_signals_held(&held);
  if (child == 0) {
    const pid_t runner = ::fork();
    if (runner == 0) run_filter(e, name, to_filter[0], from_filter[1]);
    if (runner < 0) std::perror("assign_device fork call");
    ::_exit(runner < 0 ? 1 : 0);
  }
  const int failure = errno;
  restore_signals(held);
  ::close(to_filter[0]);
  ::close(from_filter[1]);
  int status = 0;
  if (child < 0) {
    errno = failure;
    std::perror("assign_device fork call");
  } else if (vurn::sys_waitpid(child, &status, 0) != child) {
    status = 1;
  }
  if (child < 0 || status != 0) {
    ::close(to_filter[1]);
    ::close(from_filter[0]);
    return false;
  }
  term::port_init(3, to_filter[1]);
  term::port_init(2, from_filter[0]);
  g_printer.filter = true;
  return true;
}

// ---- opening and closing the printer ----

bool open_device(const PrinterEntry& e) {
  // Opened without waiting for a line's carrier, then made blocking for
  // the raw mode's timed reads.
  // Outside the data tree: the printer's device.
  const int fd = vurn::restart_on_eintr([&] { return ::open(e.target, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  term::port_init(2, fd);
  term::port_init(3, fd);
  term::port_raw_mode(2, 10);
  if (e.settings[0] != 0) term::port_configure(2, e.settings);
  return true;
}

bool open_collecting_file() {
  std::string path = core::g_proc.root + "/tmp/assigndev.XXXXXX";
  const int fd = vurn::sys_mkstemp(path.data());
  if (fd < 0) return false;
  g_printer.collect_fd = fd;
  g_printer.collect_path = path;
  term::port_init(3, fd);
  return true;
}

// Connects the printer port pair to printer n (entry e; n 0: the
// terminal's own printer).
bool open_output(int n, const PrinterEntry& e) {
  if (n == 0) {
    term::port_copy(3, 1);
    return true;
  }
  switch (e.type) {
    case 'D':
    case 'd':
      return open_device(e);
    case 'S': {
      std::string name;
      return ask_spool_name(e.prompt, &name) && start_filter(e, name);
    }
    case 'F':
    case 'f':
      return start_filter(e, "");
    case 'i':
      return open_collecting_file();
  }
  return false;
}

// Prints the collected file through the printer's command (the file as its
// standard input) and removes it.
void print_collected(const PrinterEntry& e) {
  const int fd = g_printer.collect_fd;
  g_printer.collect_fd = -1;
  if (::lseek(fd, 0, SEEK_SET) == 0) {
    statements::InternalCommand command;
    command.program = kShell;
    command.args = {"-c", e.target};
    command.input_fd = fd;
    int status = 0;
    (void)statements::callunix_internal(command, &status);
  }
  ::close(fd);
  (void)::unlink(g_printer.collect_path.c_str());
  g_printer.collect_path.clear();
}

// Reads the filter's output to its end: the filter has finished when it
// closes its standard output.
void drain_filter(int fd) {
  char discard[4096];
  while (vurn::sys_read_some(fd, discard, sizeof discard) > 0) {
  }
}

void give_back_reservation() {
  if (!g_printer.reserved) return;
  g_printer.reserved = false;
  (void)core::usernum_assign_device(0, core::g_machine.user);
}

}  // namespace

const PrinterEntry& assigned_printer() { return g_printer.assigned; }
bool printer_reserved() { return g_printer.reserved; }
const std::string& printer_collect_path() { return g_printer.collect_path; }

int dev_read_printers(int n, PrinterEntry* out) { return find_printer(printers_path(), n, out); }

void printer_hand_over() {
  if (device_assigned()) {
    term::port_restore_mode(2);
    const int input = term::port_fd_raw(2);
    const int output = term::port_fd_raw(3);
    ::close(output);
    if (g_printer.filter && input != term::port_fd_raw(0) && input != output) ::close(input);
  }
  term::port_copy(2, 0);
  term::port_copy(3, 1);
  // As at the release: after the move this process holds no number at
  // the server any more, unless the move failed.
  give_back_reservation();
  g_printer = PrinterState{};
}

void printer_reset() { core::dev_release(); }

using namespace core;

int dev_assign_printer(int n) {
  page().status = devices::kAssigned;
  if (n >= 1 && n <= devices::kRelativeHighest) n += page().prtnum - 1;
  // Another printer would take the place of the assigned one's
  // descriptors (the terminal's own printer too).
  if (devices::device_assigned()) {
    page().status = devices::kAlreadyAssigned;
    return 0;
  }
  PrinterEntry e;
  const std::string script = g_proc.root + "/etc/inkpass";
  bool asked = false;
  while (n != 0) {
    if (devices::dev_read_printers(n, &e) == 0) return 0;
    if (asked || ::access(script.c_str(), F_OK) != 0) break;
    asked = true;
    if (!devices::authorised(script, &n)) return 0;
  }
  const bool reserve = n == 0 || e.type != 'f';
  if (reserve) {
    const int r = usernum_assign_device(n, g_machine.user);
    if (r != 1) {
      if (r == 0) ::sleep(1);
      page().status = devices::kReservedElsewhere;
      return 0;
    }
  }
  g_printer.reserved = reserve && n != 0;
  // The terminal's printer, when on, is switched off before port 3 becomes
  // another printer: it could not be switched off afterwards.
  if (term::g_term.slave_print) dev_slave_print_off();
  if (!devices::open_output(n, e)) {
    devices::give_back_reservation();
    page().status = devices::kCannotOpen;
    return 0;
  }
  g_printer.assigned = n == 0 ? PrinterEntry{} : e;
  return 1;
}

int dev_assign_default() { return dev_assign_printer(1); }

void dev_release() {
  dev_slave_print_off();
  const PrinterEntry e = g_printer.assigned;
  if (devices::device_assigned()) {
    if (e.type == 'D' || e.type == 'd') term::port_restore_mode(2);
    if (term::port_fd_raw(3) != g_printer.collect_fd) ::close(term::port_fd_raw(3));
  }
  const int input = term::port_fd_raw(2);
  if (g_printer.filter && input != term::port_fd_raw(0) && input != term::port_fd_raw(3)) {
    devices::drain_filter(input);
    ::close(input);
  }
  g_printer.filter = false;
  term::port_copy(2, 0);
  term::port_copy(3, 1);
  devices::give_back_reservation();
  g_printer.assigned = PrinterEntry{};
  if (g_printer.collect_fd >= 0) devices::print_collected(e);
}

int dev_printer_info(int n, std::uint8_t* out) {
  PrinterEntry e;
  if (devices::dev_read_printers(n, &e) == 0) return 1;
  out[0] = static_cast<std::uint8_t>(n);
  std::memset(out + 1, 0, statements::kPrinterInfoBytes - 1);
  std::memcpy(out + 2, e.target, std::strlen(e.target));
  out[statements::kPrinterInfoTypeByte] = static_cast<std::uint8_t>(e.type);
  return 0;
}

void dev_note_position(int from, int to) {
  if (g_printer.reserved) (void)usernum_move_device(from, to);
}

}  // namespace interp::devices
