#include "interp/core/shutdown.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "interp/core/children.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/sys_io.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/core/usernum_client.h"
#include "interp/core/vurn_adapter.h"
#include "vurn/host/stdout_check.h"

namespace interp::core {

namespace {

int failed_start_status() {
  if (g_proc.terminate_request != 0) return 7;
  if (g_proc.terminating_signal != 0 && g_proc.callunix_child != 0) return 11;
  return g_proc.stage;
}

// Output still in the buffer reaches the terminal before the process ends,
// whichever way it ends. Screens written as text that did not arrive whole
// make a run that would have ended well fail (a terminal that fails ends
// the session as a hang-up instead).
[[noreturn]] void exit_with(int status) {
  out_flush();
  if (g_settings.plain_output)
    status = vurn::stdout_exit_status("mokal", status, vurn::kOutputLostStatus, omt_text_output_error());
  std::exit(status);
}

}  // namespace

// A stop is never carried out inside a handler where it could cut a file
// access call in half: the loop ends after the current instruction (and the
// terminal reader returns), then the process shuts down. Early in start-up,
// before the logon, nothing is in the file access library yet and there is
// no loop to wait for: the start is given up at once.
void request_stop() {
  if (g_proc.stage != 0 && !g_proc.logged_on && !g_proc.logon_running) exit_early();
  g_proc.shutdown_pending = 1;
  set_attention(g_proc.stop);
}

void request_terminate() {
  g_proc.terminate_request = 1;
  request_stop();
}

void exit_early() {
  if (g_proc.logged_on) vurn_logoff();
  if (g_proc.user_number_obtained) (void)usernum_release_user(g_machine.user);
  if (g_settings.emulation || g_settings.plain_output) omt_suspend();
  out_flush();
  port_restore_original();
  exit_with(failed_start_status());
}

void shutdown_exit() {
  // An error raised by a shutdown step comes back here: do not run the steps
  // again.
  static bool active = false;
  if (active) {
    out_flush();
    std::_Exit(g_proc.stage != 0 ? failed_start_status() : 1);
  }
  active = true;
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGUSR1, SIG_IGN);
  g_restart_set = 0;  // from here no error may jump back into the program
  if (g_proc.terminating_signal == SIGHUP) unexpected_signal(SIGHUP);
  if (g_proc.stage == 0) bc_control_restore();
  std::signal(SIGCHLD, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  if (g_proc.stage != 0) exit_early();
  wp_clear_screen_if_taken();
  if (g_machine.part != nullptr) program_reset();
  chooks_shutdown();
  // A terminal attached to the monitor is given back, and a stop in
  // progress unwound.
  if (g_monitor_attached || g_ilmon_loaded != 0) ilmon_detach();
  sort_cleanup();
  if (g_proc.logged_on) {
    vurn_logoff();
    g_proc.logged_on = false;
  }
  const bool own_terminal = g_machine.user == g_machine.orig;
  if (own_terminal && !g_settings.emulation) term_shutdown_reset(g_proc.capslock);
  release_child_user_numbers();
  if (g_proc.user_number_obtained) {
    (void)usernum_release_user(g_machine.user);
    g_proc.user_number_obtained = false;
  }
  if (g_proc.umask_saved) ::umask(g_proc.saved_umask);
  if (g_proc.fatal_signal != 0) {
    out_flush();
    port_restore_original();  // the terminal is usable after the crash too
    std::abort();
  }
  comm_shutdown();
  // Plain output is the process's own file (a detached child's too): its
  // last screen goes there; a terminal is left to the process it belongs to.
  if (g_settings.plain_output || (g_settings.emulation && own_terminal)) omt_suspend();
  if (!own_terminal) exit_with(0);
  out_flush();
  port_restore_original();
  if (g_proc.terminate_request != 0) {
    tty_flush_input();
    exit_with(7);
  }
  if (g_proc.start_failed) exit_with(kExitStartProgram);
  if (g_proc.terminating_signal == 0) exit_with(0);
  tty_flush_input();
  exit_with(g_proc.callunix_child != 0 ? 11 : 0);
}

}  // namespace interp::core
