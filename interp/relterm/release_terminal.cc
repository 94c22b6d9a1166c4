#include "interp/relterm/release_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "interp/comm/comm_lines.h"
#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/core/usernum_client.h"
#include "interp/devices/printer.h"
#include "interp/hooks/hook_servers.h"
#include "interp/sort/sort.h"
#include "interp/term/omt_render.h"
#include "interp/term/ports.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/restart.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::relterm {
namespace {

using core::page;

constexpr int kRelease = 0, kChildSetup = 1, kUndo = 2, kComplete = 3;  // library phases
constexpr int kChildKind = 2;   // user-number kind of a RELEASE TERMINAL child
constexpr int kSecondForkFailed = 45;

struct Pipes {
  int p[2] = {-1, -1};  // terminal process -> child
  int q[2] = {-1, -1};  // child -> terminal process
  void close_one(int& fd) {
    if (fd >= 0) vurn::sys_close(fd);
    fd = -1;
  }
  void close_all() {
    for (int* fd : {&p[0], &p[1], &q[0], &q[1]}) close_one(*fd);
  }
};

relterm_message message(MessageKind kind, int a = 0, int b = 0, int c = 0) {
  return relterm_message{static_cast<std::int32_t>(kind), a, b, c};
}

bool transfer_all(int fd, void* data, bool write) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < sizeof(relterm_message)) {
    const ssize_t n = write ? ::write(fd, bytes + done, sizeof(relterm_message) - done)
                            : ::read(fd, bytes + done, sizeof(relterm_message) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the pipe until it ends (every write end closed) or fails.
void wait_for_end(int fd) {
  char sink[sizeof(relterm_message)];
  for (;;) {
    const ssize_t n = ::read(fd, sink, sizeof sink);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

// The low byte of the library's last status, as STATUS holds it.
std::uint8_t status_byte() { return static_cast<std::uint8_t>(c_status); }

// The child's end when the hand-over did not happen: its own user number
// back, the library logged off, nothing else touched (the hook servers,
// sort files and lines are still the terminal process's). Every descriptor
// but `last` (its end of Q) is closed first: the text files' locks go with
// them, so they are free once the terminal process sees the pipe end.
[[noreturn]] void reduced_exit(int user, int status, int last) {
  if (user >= 0) (void)core::usernum_release_user(user);
  (void)c_finish();
  if (last > 0) (void)::close_range(0, static_cast<unsigned>(last) - 1, 0);
  (void)::close_range(static_cast<unsigned>(last) + 1, ~0U, 0);
  ::_exit(status);
}

// SIGCHLD held across the double fork: the first child forks the detached
// one and ends at once; it is reaped here by its pid. 0 in the detached
// child, its parent's first child's pid (> 0) in the terminal process, -1
// when the fork failed.
pid_t fork_detached() {
  sigset_t chld, saved;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &saved);
  const pid_t first = ::fork();
  if (first == 0) {
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    const pid_t second = ::fork();
    if (second < 0) ::_exit(kSecondForkFailed);
    if (second > 0) ::_exit(0);
    return 0;
  }
  if (first > 0) {
    int status = 0;
    (void)vurn::restart_on_eintr([&] { return ::waitpid(first, &status, 0); });
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return first;
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return -1;
}

// Standard input, output and error to KWE_BACKGROUND (a regular file of the
// real user, no link followed, created 0600, appended to), else /dev/null.
void background_streams() {
  const char* name = std::getenv("KWE_BACKGROUND");
  int fd = -1;
  if (name != nullptr && *name != '\0')
    // Outside the data tree: the file KWE_BACKGROUND names.
    fd = vurn::sys_open_shared(name, O_RDWR | O_CREAT | O_APPEND, 0600, vurn::SharedFileOwner::kRealUser);
  if (fd < 0) fd = vurn::sys_open("/dev/null", O_RDWR, 0);
  if (fd < 0) return;
  for (int target : {0, 1, 2}) ::dup2(fd, target);
  if (fd > 2) vurn::sys_close(fd);
  int& saved = core::g_proc.stderr_dup;
  if (saved >= 0 && ::isatty(saved)) {
    vurn::sys_close(saved);
    saved = -1;
  }
  // The screen now goes to that file as text, whatever the terminal
  // process wrote (a terminal named with -E keeps its drawing).
  if (core::g_settings.emulation_fd < 0 && ::isatty(1) == 0) term::omt_start_plain_output();
}

// Steps 10-14 in the detached child: 1 when it goes on with the program;
// every failure ends the process.
int child_side(Pipes& pipes, int transfer) {
  vurn::sys_arm_forked_child();
  ::signal(SIGINT, SIG_IGN);
  ::setpgid(0, 0);
  if (!core::g_settings.monitor_enable) background_streams();
  pipes.close_one(pipes.p[1]);
  pipes.close_one(pipes.q[0]);
  int out[2] = {0, 0};
  const int r = core::usernum_get_user_number(kChildKind, out);
  if (r != 0) {
    // Before phase 1 the library's uses in the shared tables are still the
    // terminal process's alone: no logoff here, which would give them back.
    (void)send_message(pipes.q[1], message(MessageKind::kNoUser, r));
    ::_exit(1);
  }
  const int user = out[0];
  core::g_machine.user = static_cast<std::uint16_t>(user);
  page().user = static_cast<std::uint8_t>(user);
  if (c_relterm(user, transfer, 0, kChildSetup) != 1) {
    (void)send_message(pipes.q[1], message(MessageKind::kSetupFailed, c_status, c_errcode, c_io_errcode));
    reduced_exit(user, 1, pipes.q[1]);
  }
  comm::comm_reopen_lines();
  relterm_message answer{};
  if (!send_message(pipes.q[1], message(MessageKind::kReady, user)) || !receive_message(pipes.p[0], answer) ||
      answer.kind != static_cast<std::int32_t>(MessageKind::kReady))
    reduced_exit(user, 1, pipes.q[1]);
  pipes.close_all();
  if (const char* nice = std::getenv("KWE_NICE"); nice != nullptr && *nice != '\0')
    (void)::setpriority(PRIO_PROCESS, 0, std::atoi(nice));
  page().status = 0;
  return 1;
}

// Phase 3 once the child has ended (its end of Q closed): the text files'
// write locks, released in phase 0, are taken again. A child whose phase 1
// failed holds the locks it took before the failing one until it ends.
// The low byte of phase 3's status (error 42 reported when it failed).
std::uint8_t relock_after_child(Pipes& pipes, int transfer, int user) {
  wait_for_end(pipes.q[0]);
  const bool completed = c_relterm(user, transfer, 0, kComplete) == 1;
  // Taken before the report, which runs library calls of its own.
  const std::uint8_t status = status_byte();
  if (!completed)
    core::syserr(core::kModeLocation, core::err::kReleaseTerminalUndo, c_status, c_errcode, c_io_errcode);
  return status;
}

// Steps 6-9 in the terminal process. Whenever the child does not take the
// program over, the terminal process takes its text files' locks back
// (phase 3), also after a failed phase 2 or a child without a user number,
// so that it never goes on writing files nobody locks.
int terminal_side(Pipes& pipes, int transfer) {
  comm::comm_forget_lines();
  pipes.close_one(pipes.p[0]);
  pipes.close_one(pipes.q[1]);
  relterm_message m{};
  const bool got = receive_message(pipes.q[0], m);
  const int user = core::g_machine.user;
  if (got && m.kind == static_cast<std::int32_t>(MessageKind::kReady)) {
    const int child = m.a;
    if (c_relterm(child, transfer, 0, kUndo) != 1) {
      // Taken before the report, which runs library calls of its own.
      const std::uint8_t status = status_byte();
      core::syserr(core::kModeLocation, core::err::kReleaseTerminalComplete, c_status, c_errcode, c_io_errcode);
      (void)send_message(pipes.p[1], message(MessageKind::kGiveUp));
      (void)relock_after_child(pipes, transfer, user);
      pipes.close_all();
      page().status = status;
      return 0;
    }
    if (!term::port_same_fd(1, 3)) {
      devices::dev_note_position(user, child);
      devices::printer_hand_over();
    }
    sort::sort_give_up_files();
    (void)send_message(pipes.p[1], message(MessageKind::kReady));
    pipes.close_all();
    const bool esc3 = page().esc == 3;
    const char* server = "";
    if (const int failed = hooks::chooks_restart(esc3, &server); failed != 0) {
      core::syserr(core::kModeLocation, failed, server);
      page().status = static_cast<std::uint8_t>(failed);
      page().esc = 0;
    }
    if (page().esc == 3) {
      core::mem_segments_release();
      page().status = 1;
      return 1;
    }
    page().esc = 0;
    core::trof_escape();
    return 1;
  }
  if (got && m.kind == static_cast<std::int32_t>(MessageKind::kNoUser)) {
    if (m.a == -2) core::syserr(core::kModeLocation, core::err::kNoServer);
    (void)relock_after_child(pipes, transfer, user);
    pipes.close_all();
    page().status = 6;
    return 0;
  }
  if (got && m.kind == static_cast<std::int32_t>(MessageKind::kSetupFailed))
    core::syserr(core::kModeLocation, core::err::kReleaseTerminalChild, m.a, m.b, m.c);
  page().status = relock_after_child(pipes, transfer, user);
  pipes.close_all();
  return 0;
}

}  // namespace

bool send_message(int fd, const relterm_message& m) {
  relterm_message copy = m;
  return transfer_all(fd, &copy, true);
}

bool receive_message(int fd, relterm_message& m) { return transfer_all(fd, &m, false); }

using namespace core;

int release_terminal() {
  using relterm::Pipes;
  const devices::PrinterEntry& printer = devices::assigned_printer();
  if (printer.type == 'i') {
    page().status = 0;
    return 1;
  }
  if (lock_note.active != 0) il_error(err::kReleaseTerminalLocked);
  int locked = -1;
  if (cif_anylocks(&locked) == 1 && locked >= 0) il_error(err::kReleaseTerminalProtected, locked);
  out_flush();
  Pipes pipes;
  // Only the two processes may hold the pipes' ends (a program either of
  // them starts would keep a pipe from ending when one of them is gone).
  if (::pipe2(pipes.p, O_CLOEXEC) != 0 || ::pipe2(pipes.q, O_CLOEXEC) != 0) {
    syserr(kModeLocation, err::kReleaseTerminalPipes, std::strerror(errno));
    pipes.close_all();
    return 0;
  }
  const int transfer = page().relterm == 0 ? 1 : 0;
  if (c_relterm(g_machine.user, transfer, 0, relterm::kRelease) != 1) {
    syserr(kModeLocation, err::kReleaseTerminalInit, c_status, c_errcode, c_io_errcode);
    pipes.close_all();
    return 0;
  }
  (void)comm::comm_suspend();
  sort::sort_flush_work();
  const pid_t pid = relterm::fork_detached();
  if (pid < 0) {
    // Nobody took anything over: the terminal process locks its text files
    // again and gets its lines back.
    (void)c_relterm(g_machine.user, transfer, 0, relterm::kComplete);
    comm::comm_reopen_lines();
    pipes.close_all();
    return 0;
  }
  if (pid == 0) return relterm::child_side(pipes, transfer);
  return relterm::terminal_side(pipes, transfer);
}

}  // namespace interp::relterm
