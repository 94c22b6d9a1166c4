/*
 * Records the process's state once, as the listener is constructed, and writes that record back at
 * the start of each test. What is in force at construction is the baseline, so the listener has to
 * exist before a test changes anything. System V objects, the call trace and the accounting have
 * no record: they are removed or reset instead.
 */
#include "tests/support/process_reset.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"

extern char** environ;

namespace testsupport {
namespace {

std::vector<std::string> environment_now() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

void restore_environment(const std::vector<std::string>& entries) {
  // Loops over copies, because unsetenv alters the very array environ points to.
  for (const std::string& entry : environment_now()) ::unsetenv(entry.substr(0, entry.find('=')).c_str());
  for (const std::string& entry : entries) {
    // The first '=' ends the name: "A=b=c" gives A the value "b=c".
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
  }
}

bool has_disposition(int sig) { return sig != SIGKILL && sig != SIGSTOP; }

struct IpcKind {
  const char* list;  // the kernel's list of the objects: a heading, then one a line
  int (*remove)(int id);
};
constexpr IpcKind kIpcKinds[] = {
    {"/proc/sysvipc/shm", [](int id) { return ::shmctl(id, IPC_RMID, nullptr); }},
    {"/proc/sysvipc/msg", [](int id) { return ::msgctl(id, IPC_RMID, nullptr); }},
    {"/proc/sysvipc/sem", [](int id) { return ::semctl(id, 0, IPC_RMID); }},
};

void empty_ipc_namespace() {
  for (const IpcKind& kind : kIpcKinds) {
    std::ifstream in(kind.list);
    std::string line;
    // Drops the heading; the key is then read only to reach the id in the second column.
    std::getline(in, line);
    while (std::getline(in, line)) {
      long key = 0;
      int id = -1;
      if (std::istringstream(line) >> key >> id) (void)kind.remove(id);
    }
  }
}

}  // namespace

FreshProcess::FreshProcess(bool own_ipc) : own_ipc_(own_ipc), environment_(environment_now()) {
  for (int sig = 1; sig < NSIG; ++sig)
    if (has_disposition(sig)) (void)::sigaction(sig, nullptr, &actions_[static_cast<std::size_t>(sig)]);
  ::sigprocmask(SIG_SETMASK, nullptr, &mask_);
  // umask can be read only by setting it, so 022 stands in for a moment.
  umask_ = ::umask(022);
  ::umask(umask_);
  std::error_code ec;
  // On failure this is empty, and OnTestStart then leaves the directory alone.
  cwd_ = std::filesystem::current_path(ec).string();
}

void FreshProcess::OnTestStart(const ::testing::TestInfo&) {
  restore_environment(environment_);
  // The timers first: none may fire while the dispositions change.
  const itimerval off{};
  for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) ::setitimer(timer, &off, nullptr);
  // Dispositions go before the mask: a signal still pending is delivered when the mask unblocks
  // it, and must not meet the last test's handler.
  for (int sig = 1; sig < NSIG; ++sig)
    if (has_disposition(sig)) (void)::sigaction(sig, &actions_[static_cast<std::size_t>(sig)], nullptr);
  ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
  ::umask(umask_);
  if (!cwd_.empty()) (void)!::chdir(cwd_.c_str());
  if (own_ipc_) empty_ipc_namespace();
  vurn::trace_reset();
  vurn::acct_reset();
}

}  // namespace testsupport
