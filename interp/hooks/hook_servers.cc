// Invariants:
//  1. An entry is in use while it has a state and its read descriptor; a
//     failed read or write, an ended call with the server gone, close and
//     the reaping of its pid free it, closing both pipes.
//  2. Only a valid host name is ever run, and only as "<root>/servers/"
//     and that name (no PATH search, no shell).
//  3. A server has descriptors 0-2 of the interpreter, its two pipes as 3
//     and 4, and nothing else; its signal mask is empty, SIGINT ignored.
//  4. The server processes are reaped in the main flow (children.h): the
//     SIGCHLD handler never touches the table.
#include "interp/hooks/hook_servers.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/hooks/hook_call.h"
#include "interp/hooks/hook_frame.h"
#include "vurn/host/sys_io.h"

namespace interp::hooks {
namespace core = interp::core;
namespace {

constexpr int kMaxSetting = 10000;     // KWE_SERVERS beyond this gives the default
constexpr std::size_t kNameMax = 15;
constexpr std::size_t kConfigLineMax = 80;
constexpr std::size_t kConfigFileMax = 64 * 1024;
constexpr int kServerIn = 3;   // the server reads the interpreter's frames here
constexpr int kServerOut = 4;  // and writes its own here
constexpr int kServerFirstClosed = 5;
constexpr int kChildExecFailed = 3;

// STATUS of -4.
constexpr std::uint8_t kStatusNotStarted = 1;
constexpr std::uint8_t kStatusNoEntry = 2;
constexpr std::uint8_t kStatusNoPipe = 3;
constexpr std::uint8_t kStatusNoProcess = 5;
constexpr std::uint8_t kStatusServerGone = 253;
constexpr std::uint8_t kStatusNotInUse = 254;
constexpr std::uint8_t kStatusBadFunction = 255;

struct Entry {
  int read_fd = -1;   // the server's frames
  int write_fd = -1;  // the interpreter's frames
  ServerState state = ServerState::kFree;
  pid_t pid = 0;
  char name[kNameMax + 1] = {};
};

std::unique_ptr<Entry[]> g_table;
int g_size = 0;
// The server being started, for the messages of errors 72-76.
std::string g_message_name;

bool in_use(const Entry& e) { return e.state != ServerState::kFree && e.read_fd >= 0; }

void free_entry(Entry& e) {
  if (e.read_fd >= 0) vurn::sys_close(e.read_fd);
  if (e.write_fd >= 0) vurn::sys_close(e.write_fd);
  e = Entry{};
}

int table_setting() {
  int n = 0;
  const char* value = std::getenv("KWE_SERVERS");
  if (value == nullptr || std::sscanf(value, "%d", &n) != 1 || n < 1 || n > kMaxSetting) n = kDefaultServers;
  return std::min(n, kMaxServers);
}

// The table, allocated once; false when there is no memory for it.
bool table_ready() {
  if (g_table != nullptr) return true;
  const int size = table_setting();
  g_table.reset(new (std::nothrow) Entry[static_cast<std::size_t>(size)]);
  if (g_table == nullptr) return false;
  g_size = size;
  (void)core::program_reset_hook(core::ResetStep::kModes, &chooks_close_on_demand);
  return true;
}

Entry* entry(int i) { return i >= 0 && i < g_size ? &g_table[static_cast<std::size_t>(i)] : nullptr; }

bool valid_server_name(std::string_view name) {
  if (name.empty() || name.size() > kNameMax || name[0] == '.') return false;
  for (char c : name)
    if (c < 0x20 || c > 0x7E || c == '/') return false;
  return true;
}

// ---- frames on an entry's pipes ----

// The result of a transfer: done, the entry free (nothing moved), or a
// failure that freed it.
enum class Moved { kDone, kEntryFree, kFailed };

Moved send_frame(Entry& e, const Frame& f) {
  if (e.read_fd < 0) return Moved::kEntryFree;
  if (!vurn::sys_write_all(e.write_fd, f.data(), f.size())) {
    free_entry(e);
    return Moved::kFailed;
  }
  return Moved::kDone;
}

bool read_all(int fd, std::span<std::uint8_t> to) {
  std::size_t got = 0;
  while (got < to.size()) {
    const std::int64_t n = vurn::sys_read_some(fd, to.data() + got, to.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Bytes 0 and 1 of *f are preset to 1: a frame that does not come whole
// reads as "cannot start" with detail code 1.
Moved read_frame(Entry& e, Frame* f) {
  (*f)[kOpAt] = (*f)[kIndexAt] = 1;
  if (e.read_fd < 0) return Moved::kEntryFree;
  if (!read_all(e.read_fd, *f)) {
    free_entry(e);
    return Moved::kFailed;
  }
  return Moved::kDone;
}

// The call's stream over an entry's pipes.
class EntryStream final : public HookStream {
 public:
  explicit EntryStream(const Entry& e) : read_fd_(e.read_fd), write_fd_(e.write_fd) {}
  bool read(std::span<std::uint8_t> to) override { return read_all(read_fd_, to); }
  bool write(std::span<const std::uint8_t> from) override {
    return vurn::sys_write_all(write_fd_, from.data(), from.size());
  }

 private:
  int read_fd_;
  int write_fd_;
};

// ---- starting ----

[[noreturn]] void run_server(const char* path, const char* name, int from_interpreter, int to_interpreter) {
  std::signal(SIGINT, SIG_IGN);
  for (int sig : {SIGCHLD, SIGPIPE, SIGQUIT}) std::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Both ends above 4 first, so that neither is overwritten by the other.
  const int in = ::fcntl(from_interpreter, F_DUPFD, kServerFirstClosed);
  const int out = ::fcntl(to_interpreter, F_DUPFD, kServerFirstClosed);
  if (in < 0 || out < 0 || ::dup2(in, kServerIn) < 0 || ::dup2(out, kServerOut) < 0) ::_exit(kChildExecFailed);
  ::close_range(kServerFirstClosed, ~0U, 0);
  char read_option[8];
  char write_option[8];
  std::snprintf(read_option, sizeof read_option, "-r%d", kServerIn);
  std::snprintf(write_option, sizeof write_option, "-w%d", kServerOut);
  char* const argv[] = {const_cast<char*>(name), read_option, write_option, nullptr};
  ::execv(path, argv);
  const Frame failed = make_frame(kOpCannotStart, 1);
  (void)vurn::sys_write_stream(kServerOut, failed.data(), failed.size());
  ::_exit(kChildExecFailed);
}

// Starts the server named in entry e (state on demand): 0, or error 72
// (*detail the server's detail code), 74 or 75.
int start_server(Entry& e, int* detail) {
  *detail = 0;
  g_message_name = e.name;
  const std::string path = core::g_proc.root + "/servers/" + e.name;
  int to_server[2];
  int from_server[2];
  if (::pipe2(to_server, O_CLOEXEC) != 0) return core::err::kChooksPipe;
  if (::pipe2(from_server, O_CLOEXEC) != 0) {
    ::close(to_server[0]);
    ::close(to_server[1]);
    return core::err::kChooksPipe;
  }
  core::out_flush();
  const pid_t pid = ::fork();
  if (pid == 0) run_server(path.c_str(), e.name, to_server[0], from_server[1]);
  ::close(to_server[0]);
  ::close(from_server[1]);
  if (pid < 0) {
    ::close(to_server[1]);
    ::close(from_server[0]);
    return core::err::kChooksFork;
  }
  e.read_fd = from_server[0];
  e.write_fd = to_server[1];
  e.state = ServerState::kOnDemand;
  e.pid = pid;
  Frame first{};
  if (read_frame(e, &first) != Moved::kDone || first[kOpAt] != kOpStarted) {
    *detail = first[kIndexAt];
    free_entry(e);
    return core::err::kChooksInit;
  }
  return 0;
}

// The text of the configuration file ("" when there is none).
std::string config_text() {
  const std::string path = core::g_proc.root + "/config/servers";
  // Outside the data tree: the installation's settings.
  const int fd = vurn::sys_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  for (std::int64_t n; text.size() < kConfigFileMax && (n = vurn::sys_read_some(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  vurn::sys_close(fd);
  return text;
}

// Starts the servers the configuration file names: 0, or the error that
// ended the scan (g_message_name the server).
int start_configured() {
  const std::string text = config_text();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // A line counts up to its first 80 bytes.
    const std::string_view line = std::string_view(text).substr(at, std::min(end - at, kConfigLineMax));
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" ,\r");
    if (first == std::string_view::npos) continue;
    const std::string_view name = line.substr(first, line.find_first_of(" ,\r", first) - first);
    if (name[0] == '#') continue;
    g_message_name = std::string(name);
    if (!valid_server_name(name)) return core::err::kChooksInit;
    Entry* free = nullptr;
    for (int i = 0; i < g_size && free == nullptr; ++i)
      if (!in_use(g_table[static_cast<std::size_t>(i)])) free = &g_table[static_cast<std::size_t>(i)];
    if (free == nullptr) return core::err::kChooksTooMany;
    free_entry(*free);
    name.copy(free->name, kNameMax);
    int detail = 0;
    if (const int r = start_server(*free, &detail); r != 0) return r;
    free->state = ServerState::kConfigured;
  }
  return 0;
}

// ---- the system routine ----

std::uint8_t& status() { return core::page().status; }
int f1() { return core::page().flag[1]; }

void open_server() {
  char text[sizeof core::page().a + 1];
  core::hibit_to_str(core::page().a, text, sizeof text);
  const std::string_view name = text;
  if (!valid_server_name(name)) {
    // As a server that cannot start: nothing runs.
    status() = kStatusNotStarted;
    core::nreg_set(0, 1);
    return;
  }
  if (!table_ready()) {
    status() = kStatusNoEntry;
    return;
  }
  Entry* chosen = nullptr;
  int index = -1;
  for (int i = 0; i < g_size; ++i) {
    Entry& e = g_table[static_cast<std::size_t>(i)];
    if (in_use(e) && name == e.name) {
      status() = 0;
      core::page().flag[1] = static_cast<std::uint8_t>(i);
      return;
    }
    if (chosen == nullptr && !in_use(e)) {
      chosen = &e;
      index = i;
    }
  }
  if (chosen == nullptr) {
    status() = kStatusNoEntry;
    return;
  }
  free_entry(*chosen);
  name.copy(chosen->name, kNameMax);
  int detail = 0;
  switch (start_server(*chosen, &detail)) {
    case 0:
      status() = 0;
      core::page().flag[1] = static_cast<std::uint8_t>(index);
      break;
    case core::err::kChooksPipe:
      status() = kStatusNoPipe;
      break;
    case core::err::kChooksFork:
      status() = kStatusNoProcess;
      break;
    default:
      status() = kStatusNotStarted;
      core::nreg_set(0, detail);
      break;
  }
}

void call_server() {
  Entry* e = entry(f1());
  if (e == nullptr || !in_use(*e)) {
    status() = kStatusNotInUse;
    return;
  }
  status() = 0;
  if (send_frame(*e, make_frame(kOpCall)) != Moved::kDone) {
    status() = kStatusServerGone;
    return;
  }
  EntryStream stream(*e);
  if (serve_call(stream) == CallEnd::kGone) {
    free_entry(*e);
    status() = kStatusServerGone;
  }
}

// The servers after RELEASE TERMINAL (chooks_restart): 0 or the error of
// a start that failed (g_message_name the server).
int restart_servers(bool start) {
  for (int i = 0; i < g_size; ++i) {
    Entry& e = g_table[static_cast<std::size_t>(i)];
    if (e.state == ServerState::kConfigured || !in_use(e)) {
      free_entry(e);
      continue;
    }
    // An on-demand server: its pipes closed, started again under its name.
    const Entry kept = e;
    free_entry(e);
    if (!start) continue;
    std::memcpy(e.name, kept.name, sizeof e.name);
    int detail = 0;
    if (const int r = start_server(e, &detail); r != 0) return r;
  }
  return start_configured();
}

}  // namespace

ServerState chooks_state(int i) {
  const Entry* e = entry(i);
  return e != nullptr && in_use(*e) ? e->state : ServerState::kFree;
}
pid_t chooks_pid(int i) { return chooks_state(i) != ServerState::kFree ? entry(i)->pid : 0; }
std::string chooks_name(int i) { return chooks_state(i) != ServerState::kFree ? entry(i)->name : ""; }
int chooks_table_size() { return g_size; }

int chooks_close(int i) {
  Entry* e = entry(i);
  if (e == nullptr || !in_use(*e)) return 1;
  if (e->state == ServerState::kConfigured) return 0;
  (void)send_frame(*e, make_frame(kOpClose));
  free_entry(*e);
  return 0;
}

void chooks_close_on_demand() {
  for (int i = 0; i < g_size; ++i)
    if (g_table[static_cast<std::size_t>(i)].state == ServerState::kOnDemand) (void)chooks_close(i);
}

int chooks_restart(bool start, const char** server_name) {
  g_message_name.clear();
  *server_name = g_message_name.c_str();
  const int r = restart_servers(start);
  *server_name = g_message_name.c_str();
  return r;
}

bool chooks_child_died(pid_t pid) {
  for (int i = 0; i < g_size; ++i) {
    Entry& e = g_table[static_cast<std::size_t>(i)];
    if (e.state != ServerState::kFree && e.pid == pid) {
      free_entry(e);
      return true;
    }
  }
  return false;
}

using namespace core;

int chooks_init(const char** server_name) {
  hooks::g_message_name.clear();
  *server_name = hooks::g_message_name.c_str();
  if (!hooks::table_ready()) return err::kChooksMemory;
  for (int i = 0; i < g_size; ++i) hooks::free_entry(g_table[static_cast<std::size_t>(i)]);
  const int r = hooks::start_configured();
  *server_name = hooks::g_message_name.c_str();
  return r;
}

void chooks_syscall() {
  switch (page().flag[0]) {
    case 0:
      return hooks::open_server();
    case 1:
      return hooks::call_server();
    case 2:
      if (hooks::chooks_close(page().flag[1]) != 0) page().status = hooks::kStatusNotInUse;
      return;
    default:
      page().status = hooks::kStatusBadFunction;
      return;
  }
}

void chooks_shutdown() {
  for (int i = 0; i < g_size; ++i) {
    hooks::Entry& e = g_table[static_cast<std::size_t>(i)];
    if (!hooks::in_use(e)) continue;
    (void)hooks::send_frame(e, hooks::make_frame(hooks::kOpShutdown));
    hooks::free_entry(e);
  }
}

bool chooks_claim_child(pid_t pid, int) { return hooks::chooks_child_died(pid); }

}  // namespace interp::hooks
