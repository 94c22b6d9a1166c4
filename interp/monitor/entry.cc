// Entry and exit of the IL monitor: the step hook and the stop around the
// command loop, the terminal modes and the screen switch, the ports, the
// trace line, the terminal of another process attached and detached, and
// the core's entry points (^D, the error offer, -t).
//
// Every way out of a stop puts the terminal back as the stop found it (the
// saved port's modes, the current port, slave printing, the adapter and
// with it the program's screen): a resume, U and Q, and a jump to the
// restart point from inside a command (a run-time error, a terminate
// message), which the stop catches on its own restart point, unwinds and
// passes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_port.h"
#include "interp/monitor/lister.h"
#include "interp/monitor/monitor.h"
#include "interp/statements/broadcasts.h"
#include "interp/statements/messages.h"
#include "interp/statements/sys_routines.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "vurn/host/sys_io.h"

namespace interp::monitor {

using core::page;
using term::g_term;

namespace {

constexpr int kTracePauseHundredths = 30;

// What the stop changed and must put back, beside ilmon_state.
struct StopState {
  bool stopped = false;         // the command loop runs
  bool screen_entered = false;  // ilmon_screen_enter ran
  bool saved_emulation = false;  // the adapter flag at hook entry
  long requester_uid = -1;       // real uid of requester_pid
};
StopState g_stop;

bool remote_attached() { return !term::port_same_fd(term::kPortUser + 1, term::kPortMonitor + 1); }

// Sends sig to the requester while it is still the process that attached
// (same pid, same real uid).
void answer_requester(int pid, long uid, int sig) {
  if (pid > 0 && statements::process_real_uid(pid) == uid) ::kill(pid, sig);
}

// The terminal of process pid of real uid at path is acceptable: a
// character device that is a terminal, reached without a symbolic link,
// owned by that user (any terminal for root). The descriptor open on it,
// -1 when refused.
int open_requester_terminal(const char* path, long uid) {
  if (path == nullptr || path[0] == 0) return -1;
  // Outside the data tree: the requester's terminal.
  const int fd = vurn::sys_open(path, O_RDWR | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::isatty(fd) == 1 &&
                  (uid == 0 || static_cast<long>(st.st_uid) == uid);
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void attach_hook(const char* tty, int sender_pid) { ilmon_attach(sender_pid, tty); }

// The command loop under the stop's own restart point: a jump out of a
// command unwinds the stop and goes on to the program's restart point.
void run_command_loop() {
  sigjmp_buf outer;
  std::memcpy(&outer, &core::g_restart_point, sizeof outer);
  const int outer_set = core::g_restart_set;
  g_stop.stopped = true;
  const int jumped = sigsetjmp(core::g_restart_point, 1);
  if (jumped != 0) {
    std::memcpy(&core::g_restart_point, &outer, sizeof outer);
    core::g_restart_set = outer_set;
    g_stop.stopped = false;
    g_ilmon.in_input = 0;
    ilmon_leave_terminal();
    core::restart_longjmp(jumped);
  }
  core::g_restart_set = 1;
  ilmon_command_loop();
  std::memcpy(&core::g_restart_point, &outer, sizeof outer);
  core::g_restart_set = outer_set;
  g_stop.stopped = false;
}

}  // namespace

bool ilmon_stopped() { return g_stop.stopped; }

void ilmon_stop() {
  ilmon_state& s = g_ilmon;
  if (term::slave_printing()) {
    s.slave_print_off = 1;
    core::dev_slave_print_off();
  }
  // On a terminal of another process the monitor speaks the t630 protocol.
  if (remote_attached()) core::g_settings.emulation = false;
  g_term.port = term::kPortMonitor;
  ilmon_save_tty();
  set_goto_target(current_location());
  s.run_mode = ILMON_RUN;
  // The command input ends with STATUS 2 and 1 on ESCAPE and CANCEL
  // instead of reaching the program's WHEN vectors.
  s.saved_char = page().char_col;
  s.saved_field_flag = g_term.field_flag ? 1 : 0;
  s.saved_length = page().length;
  s.saved_status = page().status;
  s.saved_rem = page().rem;
  s.saved_can = page().can;
  s.saved_esc = page().esc;
  page().can = 1;
  page().esc = 1;
  s.leave = 0;
  ilmon_screen_enter();
  run_command_loop();
  ilmon_leave_terminal();
  // A watch fires once and stays off until it is armed again.
  for (watch_entry& e : s.watch_table)
    if (e.state == kWatchFired) e.state = kWatchOff;
  // Last: leaving the screen writes to the terminal, which moves CHAR.
  ilmon_restore_bytes();
}

void ilmon_restore_bytes() {
  const ilmon_state& s = g_ilmon;
  page().char_col = s.saved_char;
  g_term.field_flag = s.saved_field_flag != 0;
  page().status = s.saved_status;
  page().length = s.saved_length;
  page().rem = s.saved_rem;
  page().can = s.saved_can;
  page().esc = s.saved_esc;
}

void ilmon_leave_terminal() {
  ilmon_state& s = g_ilmon;
  if (g_stop.screen_entered) ilmon_screen_leave();
  ilmon_restore_tty();
  if (s.slave_print_off != 0) {
    s.slave_print_off = 0;
    core::dev_slave_print_on();
  }
  ilmon_restore_port();
}

void ilmon_save_tty() {
  ilmon_state& s = g_ilmon;
  s.tty_saved = term::port_same_fd(term::kPortMonitor, s.saved_port) ? 1 : 0;
  if (s.tty_saved != 0) term::port_set_input_mode(&s.tty_save, &s.tty_work, s.saved_port);
}

void ilmon_restore_tty() {
  ilmon_state& s = g_ilmon;
  if (s.tty_saved == 0) return;
  (void)core::tty_ioctl_set(term::port_fd(s.saved_port), &s.tty_save);
  s.tty_saved = 0;
}

void ilmon_screen_enter() {
  ilmon_state& s = g_ilmon;
  if (g_term.keyboard_locked && term::port_same_fd(term::kPortUser + 1, term::kPortMonitor + 1)) {
    term::term_keyboard_unlock();
    s.kbd_unlocked = 1;
  }
  // The adapter keeps the program's screen and cursor.
  if (term::adapter_active()) term::term_sequence("$2");
  core::out_flush();
  g_stop.screen_entered = true;
}

void ilmon_screen_leave() {
  ilmon_state& s = g_ilmon;
  g_stop.screen_entered = false;
  if (!term::adapter_active()) {
    // Only the monitor's status line goes.
    term::term_home();
    term::term_sequence("I");
  } else {
    term::term_sequence("$3");
  }
  if (s.kbd_unlocked != 0) {
    term::term_keyboard_lock();
    s.kbd_unlocked = 0;
  }
  core::out_flush();
}

void ilmon_restore_port() {
  g_term.port = g_ilmon.saved_port;
  core::g_settings.emulation = g_stop.saved_emulation || (g_term.model & term::kModelAdapter) != 0;
}

void ilmon_attach(int pid, const char* tty_path) {
  ilmon_state& s = g_ilmon;
  const long uid = statements::process_real_uid(pid);
  if (uid < 0) return;  // the requester is gone: nobody to answer
  // One attached terminal at a time, and none while the monitor is stopped.
  int fd = s.requester_pid != 0 || g_stop.stopped ? -1 : open_requester_terminal(tty_path, uid);
  if (fd >= 0) {
    // Opened again through the descriptor checked: the same terminal,
    // whatever the path names by now.
    const std::string same = "/proc/self/fd/" + std::to_string(fd);
    const int r = statements::assign_device_fds(same.c_str());
    ::close(fd);
    if (r != 0) fd = -1;
  }
  if (fd < 0) {
    ::kill(pid, SIGUSR2);
    return;
  }
  s.requester_pid = pid;
  g_stop.requester_uid = uid;
  core::g_monitor_attached = true;
  term::port_set_input_mode(&s.remote_save, &s.remote_work, term::kPortMonitor);
  core::set_attention(core::g_ilmon_loaded);
  s.run_mode = ILMON_STOP;
  core::g_settings.monitor_enable = true;
}

void ilmon_trace_line() {
  if (core::stack_depth() != 0) return;
  const std::string& text = ilmon_disassemble_current();
  const Location loc = current_location();
  char line[400];
  std::snprintf(line, sizeof line, "%02d:%02d:%03d:%02x:%02x   %s", loc.pvol, loc.lib, loc.prog, loc.seg,
                loc.byte & 0xFF, text.c_str());
  statements::ev_show_status_line(line, false);
  core::stmt_delay(kTracePauseHundredths);
}

const std::string& ilmon_disassemble_current() {
  static Lister lister;
  lister.line.clear();
  const core::SegSlot* slot = core::g_loop.current;
  if (slot == nullptr || core::g_loop.pc == nullptr) return lister.line;
  std::memcpy(lister.code.data(), slot->code, lister.code.size());
  lister.pos = static_cast<int>(core::g_loop.pc - slot->code);
  if (lister.pos < 0 || lister.pos >= core::kSegmentBytes) return lister.line;
  lister.segment = page().seg;
  lister.single = true;
  (void)dec_list(lister);
  return lister.line;
}


// ---- the core's entry points ----

using namespace core;

void ilmon_step_hook() {
  monitor::ilmon_state& s = g_ilmon;
  s.slave_print_off = 0;
  term::out_flush();  // the terminal layer's own: this runs before every instruction
  s.saved_port = term::g_term.port;
  g_stop.saved_emulation = g_settings.emulation;
  s.stop_reason = monitor::kStopBreak;
  if (monitor::ilmon_should_stop() == 0) return;
  monitor::ilmon_stop();
}

bool monitor_use_allowed() { return g_settings.monitor_enable && !g_stop.stopped; }

void monitor_stop_at_current_location() {
  monitor::set_goto_target(monitor::current_location());
  // A key read sees the program counter inside its instruction: the stop
  // comes before the next instruction whatever its offset.
  g_ilmon.run_mode = monitor::ILMON_STOP;
  set_attention(g_ilmon_loaded);
}

void ilmon_detach() {
  monitor::ilmon_state& s = g_ilmon;
  if (s.requester_pid != 0) {
    // The attached terminal cleared and given its modes back.
    const int port = term::g_term.port;
    const bool emulation = g_settings.emulation;
    term::g_term.port = term::kPortMonitor;
    g_settings.emulation = false;
    term::term_clear_screen(1);
    out_flush();
    (void)tty_ioctl_set(term::port_fd(term::kPortMonitor), &s.remote_save);
    term::g_term.port = port;
    g_settings.emulation = emulation;
    monitor::answer_requester(s.requester_pid, g_stop.requester_uid, SIGUSR1);
    s.run_mode = monitor::ILMON_STOP;
    if (g_stop.stopped) {
      // The stop's screen went with its terminal; the loop ends.
      g_stop.screen_entered = false;
      s.leave = 1;
    }
  }
  (void)statements::assign_device_fds(nullptr);
  s.requester_pid = 0;
  g_monitor_attached = false;
  if (g_stop.stopped) monitor::ilmon_leave_terminal();
}

void ilmon_start_up() {
  statements::message_hooks().monitor_attach = &monitor::attach_hook;
  if (!g_settings.monitor_at_start) return;
  monitor::set_goto_target({g_settings.target_pvol, g_settings.target_lib, g_settings.target_prog,
                            g_settings.target_seg, g_settings.target_byte});
  set_attention(g_ilmon_loaded);
}

}  // namespace interp::monitor
