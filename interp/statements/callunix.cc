// CALLUNIX and the internal commands: one child set-up, one wait.
//
// Invariants:
//  1. SIGINT is ignored by the interpreter for the whole call, so the
//     terminal's interrupt key reaches only the child (it is in the
//     terminal's foreground process group; a background command has a group
//     of its own).
//  2. A waited command's child is waited for by its own pid, with SIGCHLD
//     held from before the fork until then; children that end meanwhile are
//     reaped with the others at the end of the call (children.h), so no
//     reaper can take the command's status.
//  3. A user number taken for a child is given back exactly once: at the
//     end of the call, or, for a background command, when the child is
//     reaped (or at shutdown); with the per-user server it stays with the
//     server unless the fork failed and no server was ever started.
//  4. The child runs with descriptors 0-2 only (an internal command's own
//     input and output moved there first), an empty signal mask, the
//     default action for every signal the interpreter ignores, and (unless
//     privileges are kept) the real user's groups, group, user and umask;
//     a failing step ends it before anything runs.
//  5. An internal command that cannot be executed tells the parent why
//     through a close-on-exec pipe: its errno, or nothing once the program
//     runs.
#include "interp/statements/callunix.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/core/children.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/usernum_client.h"
#include "interp/statements/broadcasts.h"
#include "interp/statements/startup.h"
#include "interp/statements/systask.h"
#include "interp/term/omt_render.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_proc.h"

namespace interp::statements {

using namespace core;

namespace {

constexpr const char* kDefaultShell = "/bin/sh";
constexpr int kMaxCommandBytes = 256;  // taken from a high-bit command
constexpr int kUserNumberForChild = 3;  // request kind of the user-number server
constexpr int kInternalNotRun = 127;    // as a shell reports a command it cannot run
constexpr int kLowestFree = 3;          // above the standard descriptors

int g_child_user = -1;

void release_child_user() {
  if (g_child_user >= 0) (void)usernum_release_user(g_child_user);
  g_child_user = -1;
}

// What the child executes: a shell line or an internal program.
struct ChildExec {
  const std::string* shell_line = nullptr;  // run through $SHELL -c
  const InternalCommand* internal = nullptr;
  std::string internal_path;
  std::string shell;
  int report_fd = -1;  // write end of the internal command's exec report
};

// The last name of a path.
std::string last_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// In the child: the internal command's own input and output become
// descriptors 0 and 1 (copied above 2 first, so that neither overwrites the
// other), and every descriptor from 3 up is closed but the exec report.
// False when a step failed.
bool place_descriptors(const ChildExec& exec) {
  int in = -1, out = -1;
  if (exec.internal != nullptr) {
    const InternalCommand& c = *exec.internal;
    if (c.input_fd >= 0 && (in = ::fcntl(c.input_fd, F_DUPFD, kLowestFree)) < 0) return false;
    if (c.output_fd >= 0 && (out = ::fcntl(c.output_fd, F_DUPFD, kLowestFree)) < 0) return false;
    if (in >= 0 && ::dup2(in, 0) < 0) return false;
    if (out >= 0 && ::dup2(out, 1) < 0) return false;
  }
  const int keep = exec.report_fd;
  if (keep >= kLowestFree) {
    if (keep > kLowestFree) ::close_range(kLowestFree, static_cast<unsigned>(keep - 1), 0);
    ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
  } else {
    ::close_range(kLowestFree, ~0U, 0);
  }
  return true;
}

std::string hibit_command(const std::uint8_t* from) {
  std::string text;
  for (int i = 0; i < kMaxCommandBytes && addr_in_machine(from + i, 1); ++i) {
    const char c = static_cast<char>(from[i] & 0x7F);
    if (c == 0) break;
    text += c;
    if ((from[i] & 0x80) == 0) break;
  }
  return text;
}

// value inside single quotes for a shell line.
std::string shell_quote(const std::string& value) {
  std::string q = "'";
  for (char c : value) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

void restore_default(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

// Real user's groups, group and user become the only ones; false when a
// step fails. Supplementary groups can be changed only with privilege; an
// unprivileged process has no groups beyond those its user logged in with.
bool drop_privileges() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::geteuid() == 0 && uid != 0 && ::setgroups(1, &gid) != 0) return false;
  if (::setresgid(gid, gid, gid) != 0) return false;
  if (::setresuid(uid, uid, uid) != 0) return false;
  return true;
}

// Starts the per-user file access server for user, detached; false when it
// could not be executed.
bool start_user_server(int user) {
  const std::string path = internal_program_path("vurn");
  char option[24];
  std::snprintf(option, sizeof option, "-pu%d", user);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t server = ::fork();
  if (server < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (server == 0) {
    ::close(report[0]);
    ::setsid();
    const char* argv[] = {"vurn", option, nullptr};
    ::execv(path.c_str(), const_cast<char* const*>(argv));
    const int failure = errno;
    (void)vurn::sys_write_stream(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  int failure = 0;
  const ssize_t got = vurn::sys_read_some(report[0], &failure, sizeof failure);
  ::close(report[0]);
  return got == 0;
}

// In the child: an internal command that cannot be executed reports why.
[[noreturn]] void internal_not_run(const ChildExec& exec) {
  const int failure = errno;
  if (exec.report_fd >= 0) (void)vurn::sys_write_stream(exec.report_fd, &failure, sizeof failure);
  ::_exit(kInternalNotRun);
}

[[noreturn]] void run_child(int mode, int user_options, int keep_privileges, const ChildExec& exec) {
  if (!place_descriptors(exec)) {
    if (exec.internal != nullptr) internal_not_run(exec);
    ::_exit(kChildExecFailed);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (mode == kCallunixBackground) {
    // What the shell's "&" would do, done here so that this child lives as
    // long as the command (its user number is given back when it ends).
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0) ::_exit(kChildExecFailed);
    if (null > 2) ::close(null);
  }
  if ((user_options & kUserOptServer) != 0 && !start_user_server(g_child_user)) {
    release_child_user();
    ::_exit(kChildServerFailed);
  }
  for (int sig : {SIGINT, SIGCHLD, SIGQUIT, SIGPIPE}) restore_default(sig);
  if (keep_privileges == 0) {
    if (!drop_privileges()) ::_exit(kChildExecFailed);
    if (g_proc.umask_saved) ::umask(g_proc.saved_umask);
  }
  if (exec.internal != nullptr) {
    const InternalCommand& c = *exec.internal;
    if (c.quiet) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || (c.output_fd < 0 && ::dup2(null, 1) < 0) || ::dup2(null, 2) < 0) internal_not_run(exec);
      if (null > 2) ::close(null);
    }
    for (const std::string& entry : c.env) ::putenv(const_cast<char*>(entry.c_str()));
    const std::string name = last_name(c.program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exec.internal_path.c_str(), argv.data());
    internal_not_run(exec);
  } else if (exec.shell_line->empty()) {
    ::execl(exec.shell.c_str(), exec.shell.c_str(), static_cast<char*>(nullptr));
  } else {
    ::execl(exec.shell.c_str(), exec.shell.c_str(), "-c", exec.shell_line->c_str(), static_cast<char*>(nullptr));
  }
  const int failure = errno;
  release_child_user();
  syserr(kModeReport, err::kCallunixExec, std::strerror(failure));
  ::_exit(kChildExecFailed);
}

// Steps shared by CALLUNIX and the internal commands once the command line
// is known: terminal hand-over, fork, wait, terminal take-back.
int run_command(int mode, int user_options, int flags, int keep_privileges, int* exit_status,
                const ChildExec& exec, bool alt_switched) {
  const bool own_terminal = g_machine.user == g_machine.orig;
  bool capslock_off = false;
  int result = kCallunixRan;
  if (own_terminal) {
    if (g_proc.capslock && (flags & kFlagEchoOff) == 0 && mode != kCallunixBackground &&
        mode != kCallunixInternal) {
      term::term_sequence("[?60l");
      capslock_off = true;
    }
    term::term_restore_mode(term::g_term.port);
    term::port_echo_off(0, (flags & kFlagEchoOff) != 0 ? 1 : 0);
  }
  out_flush();
  std::fflush(stdout);

  g_proc.callunix_running = 1;
  sigset_t hold, saved;
  sigemptyset(&hold);
  sigaddset(&hold, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &hold, &saved);
  // An ignored SIGCHLD (a caller during shutdown) would lose the status.
  struct sigaction chld {};
  ::sigaction(SIGCHLD, nullptr, &chld);
  if (chld.sa_handler == SIG_IGN) restore_default(SIGCHLD);
  const pid_t child = ::fork();
  if (child == 0) run_child(mode, user_options, keep_privileges, exec);
  if (exec.report_fd >= 0) ::close(exec.report_fd);  // the child's end
  if (child < 0) {
    const int failure = errno;
    // No child, so no server either: the number is not kept.
    release_child_user();
    if (own_terminal) term::port_restore_session(0);
    result = kCallunixForkFailed;
    errno = failure;
  } else if (mode == kCallunixBackground) {
    if (g_child_user >= 0 && (user_options & kUserOptServer) == 0) {
      hold_child_user_number(child, g_child_user);
      g_child_user = -1;
    }
  } else {
    g_proc.callunix_child = child;
    int status = 0;
    if (vurn::sys_waitpid(child, &status, 0) != child) status = 0x7F;  // lost: reported as ended by a signal
    if ((status & 0xFF) != 0) {
      result = kCallunixSignalled;
      *exit_status = status & 0x7F;
    } else {
      *exit_status = (status >> 8) & 0xFF;
    }
    term::omt_reset_render_state();
    g_proc.callunix_child = 0;
  }
  if (chld.sa_handler == SIG_IGN) ::sigaction(SIGCHLD, &chld, nullptr);
  const int failure = errno;
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);

  if (own_terminal) {
    term::port_restore_session(0);
    if (alt_switched) term::term_sequence("[?E1");
    if (capslock_off) term::term_sequence("[?60h");
    out_flush();
  }
  errno = failure;
  return result;
}

// The common end of every call, refused ones included.
int finish(int result, int user_options, const struct sigaction& interrupt) {
  const int failure = errno;
  ::sigaction(SIGINT, &interrupt, nullptr);
  if ((user_options & kUserOptServer) == 0) release_child_user();
  // Children that ended during the call, background commands among them.
  if (g_child_ended != 0) reap_children();
  g_proc.callunix_running = 0;
  if (g_broadcast_pending != 0 && g_proc.terminate_request == 0) ev_show_pending();
  errno = failure;
  return result;
}

struct sigaction ignore_interrupt() {
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGINT, &ign, &old);
  return old;
}

std::string chosen_shell() {
  const char* shell = std::getenv("SHELL");
  return shell != nullptr && shell[0] != 0 ? shell : kDefaultShell;
}

}  // namespace

int char_outside_quotes(const char* s, int c) {
  bool quoted = false;
  for (; *s != 0; ++s) {
    if (*s == '\'')
      quoted = !quoted;
    else if (!quoted && static_cast<unsigned char>(*s) == c)
      return 1;
  }
  return 0;
}

std::string internal_program_path(const std::string& program) {
  return !program.empty() && program[0] == '/' ? program : g_proc.root + "/bin/" + program;
}

int callunix_child_user() { return g_child_user; }

int sys_callunix(int mode, const void* command, int user_options, int flags, int keep_privileges,
                 int* exit_status) {
  const struct sigaction interrupt = ignore_interrupt();
  out_flush();
  const bool own_terminal = g_machine.user == g_machine.orig;
  bool alt_switched = false;
  // A call refused after the switch to the alternate mode switches back.
  const auto refuse = [&](int result, int options) {
    if (alt_switched) {
      term::term_sequence("[?E1");
      out_flush();
    }
    return finish(result, options, interrupt);
  };
  switch (mode) {
    case kCallunixWait:
    case kCallunixBackground:
    case kCallunixWaitToo:
    case kCallunixInternal:
      break;
    case kCallunixAltEmulation:
      if (!own_terminal || (term::g_term.model & term::kModelHostSwitch) == 0)
        return finish(kCallunixNoAltMode, user_options, interrupt);
      term::term_sequence("[?E2");
      alt_switched = true;
      break;
    default:
      return finish(kCallunixRefused, user_options, interrupt);
  }

  std::string line = (flags & kFlagPlainString) != 0 ? std::string(static_cast<const char*>(command))
                                                      : hibit_command(static_cast<const std::uint8_t*>(command));
  if (char_outside_quotes(line.c_str(), '&') != 0) return refuse(kCallunixRefused, user_options);
  if ((user_options & (kUserOptServer | kUserOptNumber)) != 0) {
    int got[2] = {-1, -1};
    const int r = usernum_get_user_number(kUserNumberForChild, got);
    if (r != 0) {
      user_number_error(r);
      return refuse(kCallunixNoUserNumber, user_options & ~kUserOptServer);
    }
    g_child_user = got[0];
    line += " -u " + std::to_string(got[0]);
  }
  if ((term::g_term.model & term::kModelColumnCr) != 0 && !line.empty())
    line += " | " + shell_quote(internal_program_path("nocr")) + " ";

  ChildExec exec;
  exec.shell_line = &line;
  exec.shell = chosen_shell();
  const int result = run_command(mode, user_options, flags, keep_privileges, exit_status, exec, alt_switched);
  return finish(result, user_options, interrupt);
}

int callunix_internal(const InternalCommand& command, int* exit_status) {
  const struct sigaction interrupt = ignore_interrupt();
  out_flush();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return finish(kCallunixForkFailed, 0, interrupt);
  ChildExec exec;
  exec.internal = &command;
  exec.internal_path = internal_program_path(command.program);
  exec.report_fd = report[1];
  const int status_before = *exit_status;
  int result = run_command(kCallunixInternal, 0, command.flags, 1, exit_status, exec, false);
  const int failure = errno;
  int exec_errno = 0;
  if (result == kCallunixRan && vurn::sys_read_some(report[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    result = kCallunixNotExecuted;
    *exit_status = status_before;
  }
  ::close(report[0]);
  errno = result == kCallunixNotExecuted ? exec_errno : failure;
  return finish(result, 0, interrupt);
}

}  // namespace interp::statements
