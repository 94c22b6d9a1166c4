// The signal handlers of the interpreter and the restart point. Handlers only
// set flags (a stop is carried out by the loop between instructions, the
// stop key's second key is read there too, ended children are reaped there);
// the fatal-signal handler reports with write(2) alone and ends the process.
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "interp/core/children.h"
#include "interp/core/greg.h"
#include "interp/core/inter.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/shutdown.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "vurn/host/sys_io.h"

namespace interp::core {

namespace {

void install(int sig, void (*handler)(int));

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

// A child ended: it is reaped in the main flow (children.h).
void sig_child(int) { set_attention(g_child_ended); }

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
void sig_interrupt(int) { set_attention(g_stop_key_pending); }

// Without SA_RESTART: a blocking read or wait returns, so that the main
// flow sees the flag the handler set.
void install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ::sigaction(sig, &sa, nullptr);
}
}  // namespace

volatile std::sig_atomic_t g_attention = 0;
sigjmp_buf g_restart_point;
volatile std::sig_atomic_t g_restart_set = 0;
volatile std::sig_atomic_t g_stop_key_pending = 0;

void stop_key_service() {
  g_stop_key_pending = 0;
  term_clear_typeahead();
  unsigned char key = 0;
  const bool got = vurn::sys_read_some(term_port_input_fd(0), &key, 1) == 1;
  if (got && g_proc.stop_key_2 != 0 && (key & 0x7F) == g_proc.stop_key_2) {
    g_proc.terminating_signal = 2;
    request_stop();
    return;
  }
  const unsigned char bell = 0x87;
  (void)vurn::sys_write_stream(1, &bell, 1);
}

void restart_longjmp(int value) {
  if (g_restart_set == 0) shutdown_exit();
  siglongjmp(g_restart_point, value);
}

bool is_detached_child() { return g_machine.user != g_machine.orig; }

void install_signal_handlers() {
  fatal_report_prepare();
  install(SIGALRM, sig_ignore_handler);  // an alarm must break blocking calls
  for (int s : {SIGBUS, SIGILL, SIGSEGV, SIGSYS}) install(s, sig_fatal);
  // A blocking terminal read returns: the key reader reaps the child, carries
  // out the stop, handles the messages.
  install(SIGCHLD, sig_child);
  install(SIGHUP, sig_term);
  install(SIGTERM, sig_term);
  install(SIGINT, sig_interrupt);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  install(SIGUSR1, ev_sigusr1);
  install(SIGUSR2, sig_usr2);
}

}  // namespace interp::core
