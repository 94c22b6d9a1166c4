// Start-up of the interpreter beside /bin/true: each iteration forks, execs
// the command and waits for it, so the time is exec to exit, an upper bound
// of exec to the first IL instruction for a program of one instruction.
// bench/startup.sh sets up the installation and names the command in
// MOKAL_STARTUP_COMMAND (a path and its arguments, separated by spaces);
// without it only /bin/true runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs argv to its end with standard input and output on /dev/null; false
// when it could not be started or did not exit 0.
bool run_once(const std::vector<char*>& argv) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void time_command(benchmark::State& state, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  bool ok = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ok = run_once(argv) && ok;
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  if (!ok) state.SkipWithError("the command did not exit 0");
}

void BM_BinTrue(benchmark::State& state) { time_command(state, {"/bin/true"}); }

void BM_MokalFirstInstruction(benchmark::State& state) {
  const char* command = std::getenv("MOKAL_STARTUP_COMMAND");
  if (command == nullptr || *command == '\0') {
    state.SkipWithError("MOKAL_STARTUP_COMMAND is not set (run bench/startup.sh)");
    return;
  }
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  time_command(state, words);
}

BENCHMARK(BM_BinTrue)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_MokalFirstInstruction)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
