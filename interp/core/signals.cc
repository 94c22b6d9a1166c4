// The signal handlers of the interpreter and the restart point. Handlers only
// set flags (a stop is carried out by the loop between instructions, the
// stop key's second key is read there too); the fatal-signal handler reports
// with write(2) alone and ends the process.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "interp/core/greg.h"
#include "interp/core/inter.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/shutdown.h"
#include "interp/core/sys_io.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/statements/callunix.h"

namespace interp::core {

namespace {

void install(int sig, void (*handler)(int), bool restart);

void sig_ignore_handler(int) {}

const char* fatal_signal_name(int sig) {
  switch (sig) {
    case SIGILL: return "Illegal instruction";
    case SIGBUS: return "Bus error";
    case SIGSEGV: return "Segmentation violation";
    case SIGSYS: return "Bad argument to system call";
    default: return "Unknown signal";
  }
}

// A fault may strike anywhere, inside malloc or stdio included, and the
// code it interrupted cannot be trusted to go on. The handler reports with
// write(2) alone, gives G0 back with one store, and ends with abort() for
// the core file. The rest of the orderly shutdown is not async-signal-safe
// and is left out: the kernel gives back the G semaphore (SEM_UNDO), the
// record locks and the descriptors, and the shared tables count the
// entries of a process that is gone as free.
void sig_fatal(int sig) {
  g_proc.fatal_signal = 1;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : {SIGBUS, SIGILL, SIGSEGV, SIGSYS, SIGABRT}) ::sigaction(s, &dfl, nullptr);
  g_proc.terminating_signal = sig;
  if (::setuid(::getuid()) != 0) {
    // Not set-user-id: nothing to give up.
  }
  fatal_report(fatal_signal_name(sig));
  greg_release_on_fault();
  port_restore_after_fault();
  if (::chdir(fatal_report_dir()) != 0) {
    // The core file then goes to the current directory.
  }
  std::abort();
}

void sig_child(int) {
  const int saved = errno;
  for (;;) {
    int status = 0;
    const pid_t pid = rt_waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    if (g_proc.callunix_child != 0 && pid == g_proc.callunix_child) {
      g_proc.callunix_status = status;
      g_proc.callunix_done = 1;
    } else {
      callunix_child_ended(pid);
      child_died(pid);
    }
  }
  errno = saved;
}

void sig_term(int sig) {
  g_proc.terminating_signal = sig;
  request_stop();
}

void sig_usr2(int) {
  g_proc.terminate_request = 1;
  request_stop();
}

// The stop key: the terminal's interrupt character. The second key is read
// by stop_key_service, outside the handler.
void sig_interrupt(int) { g_stop_key_pending = 1; }

void install(int sig, void (*handler)(int), bool restart) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = restart ? SA_RESTART : 0;
  ::sigaction(sig, &sa, nullptr);
}
}  // namespace

sigjmp_buf g_restart_point;
volatile std::sig_atomic_t g_restart_set = 0;
volatile std::sig_atomic_t g_stop_key_pending = 0;

void stop_key_service() {
  g_stop_key_pending = 0;
  term_clear_typeahead();
  unsigned char key = 0;
  const bool got = rt_read(term_port_input_fd(0), &key, 1) == 1;
  if (got && g_proc.stop_key_2 != 0 && (key & 0x7F) == g_proc.stop_key_2) {
    g_proc.terminating_signal = 2;
    request_stop();
    return;
  }
  const unsigned char bell = 0x87;
  (void)rt_write(1, &bell, 1);
}

void restart_longjmp(int value) {
  if (g_restart_set == 0) shutdown_exit();
  siglongjmp(g_restart_point, value);
}

bool is_detached_child() { return g_machine.user != g_machine.orig; }

void install_signal_handlers() {
  fatal_report_prepare();
  install(SIGALRM, sig_ignore_handler, false);  // an alarm must break blocking calls
  for (int s : {SIGBUS, SIGILL, SIGSEGV, SIGSYS}) install(s, sig_fatal, false);
  install(SIGCHLD, sig_child, true);
  // Without SA_RESTART: a blocking terminal read returns, so that the
  // keyboard reader can carry out the stop.
  install(SIGHUP, sig_term, false);
  install(SIGTERM, sig_term, false);
  install(SIGINT, sig_interrupt, false);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  // Without SA_RESTART: a key read or a wait returns so that the messages
  // are handled there.
  install(SIGUSR1, ev_sigusr1, false);
  install(SIGUSR2, sig_usr2, false);
}

}  // namespace interp::core
