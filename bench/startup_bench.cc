// Start-up of the interpreter beside /bin/true: each iteration spawns
// the command and waits for it, so the time is exec to exit, an upper bound
// of exec to the first IL instruction for a program of one instruction;
// child_cpu_us is the processor time the command itself used.
// bench/startup.sh sets up the installation and names the command in
// MOKAL_STARTUP_COMMAND (a path and its arguments, separated by spaces),
// and another build's in MOKAL_STARTUP_OTHER when one is given; without
// them only /bin/true runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs of each command per repetition.
constexpr int kIterations = 50;

// Runs argv to its end with standard input and output on /dev/null and adds
// the processor time it used to *cpu_s; false when it could not be started
// or did not exit 0. posix_spawn, so that the
// parent's side of the start costs the same for every command measured.
bool run_once(const std::vector<char*>& argv, double* cpu_s) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int failed = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
  }
  *cpu_s += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void time_command(benchmark::State& state, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  bool ok = true;
  double cpu_s = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ok = run_once(argv, &cpu_s) && ok;
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  if (!ok) state.SkipWithError("the command did not exit 0");
  // The child's own processor time: on a loaded machine the wall time also
  // holds the waits for a processor, this does not.
  state.counters["child_cpu_us"] =
      benchmark::Counter(cpu_s * 1e6, benchmark::Counter::kAvgIterations);
}

void BM_BinTrue(benchmark::State& state) { time_command(state, {"/bin/true"}); }

// The command named by the environment variable, split at spaces.
void time_named_command(benchmark::State& state, const char* variable) {
  const char* command = std::getenv(variable);
  if (command == nullptr || *command == '\0') {
    state.SkipWithError("the command is not set (run bench/startup.sh)");
    return;
  }
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  time_command(state, words);
}

void BM_MokalFirstInstruction(benchmark::State& state) {
  time_named_command(state, "MOKAL_STARTUP_COMMAND");
}

// Another interpreter build on the same program (bench/startup.sh's third
// argument), to compare two builds in one run.
void BM_OtherMokalFirstInstruction(benchmark::State& state) {
  time_named_command(state, "MOKAL_STARTUP_OTHER");
}

BENCHMARK(BM_BinTrue)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kIterations);
BENCHMARK(BM_MokalFirstInstruction)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kIterations);
BENCHMARK(BM_OtherMokalFirstInstruction)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kIterations);

}  // namespace
