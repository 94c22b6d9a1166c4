// Hook-server calls as an IL program makes them, beside a plain pipe
// ping-pong of the same frame sizes with the same server, in the same run.
// The server (hook_echo_server.cc) answers each call by reading N5,
// writing it back one higher and ending the call.
//   Il_HookCall      an IL loop: F0 := 1, system routine -4 (call entry
//                    F1), STATUS checked, count, loop; per call the
//                    interpreter writes op 4, serves op 6 (24-byte reply)
//                    and op 7 (8-byte value, 16-byte answer) and reads op 5
//   PipePingPong     the same server started by hand on two pipes: write
//                    16 bytes and read 16, write 24 and read 24, write 16
//                    and read 16
// Read the two items_per_second figures as a ratio: what the interpreter
// adds to the pipe round trips a call is made of.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_tree.h"
#include "interp/core/services.h"
#include "interp/hooks/hook_servers.h"

namespace {

using namespace interp::core;

constexpr std::int64_t kCalls = 20000;

// N8 counts the calls up to N9; a STATUS other than 0 ends the run.
constexpr const char* kCallLoop = R"(
.program 1
loop:   1
        LET F
        FIELD 2 #-4
        GOSUB
        SYSVAR STATUS
        0
        IF # miss
        N8
        1
        +
        N8=
        N8
        N9
        IF < loop
        ESC
miss:   NOP
        .byte 0xE5      ; a failed call is an error: the run ends
)";

// A root of its own whose servers/echo is the benchmark's server, removed
// at exit.
struct Root {
  std::string dir;
  Root() {
    std::string pattern = "/tmp/hook_bench.XXXXXX";
    dir = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(dir + "/servers");
    std::filesystem::create_symlink(HOOK_ECHO_SERVER, dir + "/servers/echo");
  }
  ~Root() { std::filesystem::remove_all(dir); }
};
const Root& root() {
  static Root r;
  return r;
}

void Il_HookCall(benchmark::State& state) {
  if (!bench::start_machine(kCallLoop, "hook_bench")) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  g_proc.root = root().dir;
  str_to_hibit("echo", page().a, sizeof page().a);
  page().flag[0] = 0;
  interp::hooks::chooks_syscall();
  if (page().status != 0) {
    state.SkipWithError("the server did not start");
  } else {
    page().n[5] = 0;
    for (auto _ : state) {
      page().n[8] = 0;
      page().n[9] = kCalls;
      seg_load(0, 5, 1, 0);
      il_run_restartable();
      if (page().n[8] != kCalls) {
        state.SkipWithError("the IL loop stopped early");
        break;
      }
    }
    if (page().n[5] != state.iterations() * kCalls) state.SkipWithError("the server's writes went astray");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  chooks_shutdown();
  seg_cache_free();
  machine_free();
}
BENCHMARK(Il_HookCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

bool read_all(int fd, void* to, std::size_t size) {
  auto* p = static_cast<unsigned char*>(to);
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void PipePingPong(benchmark::State& state) {
  int to_server[2];
  int from_server[2];
  if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) {
    state.SkipWithError("no pipes");
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::fcntl(to_server[0], F_DUPFD, 5);
    const int out = ::fcntl(from_server[1], F_DUPFD, 5);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(3);
    ::execl(HOOK_ECHO_SERVER, "echo", "-r3", "-w4", static_cast<char*>(nullptr));
    ::_exit(3);
  }
  ::close(to_server[0]);
  ::close(from_server[1]);
  unsigned char frame[16] = {};
  unsigned char reply[24] = {};
  bool ok = pid > 0 && read_all(from_server[0], frame, sizeof frame) && frame[0] == 0;
  std::int64_t value = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; ok && i < kCalls; ++i) {
      unsigned char call[16] = {4};
      ok = ::write(to_server[1], call, sizeof call) == sizeof call && read_all(from_server[0], frame, sizeof frame);
      std::memset(reply, 0, sizeof reply);
      std::memcpy(reply + 16, &value, sizeof value);
      ok = ok && ::write(to_server[1], reply, sizeof reply) == sizeof reply &&
           read_all(from_server[0], reply, sizeof reply);
      std::memcpy(&value, reply + 16, sizeof value);
      unsigned char answer[16] = {};
      ok = ok && ::write(to_server[1], answer, sizeof answer) == sizeof answer &&
           read_all(from_server[0], frame, sizeof frame) && frame[0] == 5;
    }
    if (!ok) {
      state.SkipWithError("the ping-pong failed");
      break;
    }
  }
  if (ok && value != state.iterations() * kCalls) state.SkipWithError("the server's writes went astray");
  state.SetItemsProcessed(state.iterations() * kCalls);
  ::close(to_server[1]);
  ::close(from_server[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
}
BENCHMARK(PipePingPong)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
