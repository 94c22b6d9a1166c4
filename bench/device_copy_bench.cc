// The device channel's copies of a 100 MB element file (12,800 tracks)
// through a disk work file, beside cp of the same file, in the same run:
//   DeviceCopyOutAndIn  open the work file (16), copy 21 from file A onto it,
//                       rewind (8), copy 20 from it into file B, close (17)
//   CpTwice             cp A to a file, then that file to B: the same bytes
//                       read and written twice
//   CpOnce              cp A to B
// The copies move ten tracks (81,920 bytes) a transfer in a child process;
// the element path and the file's protection (two library calls a copy)
// are not part of these figures. Read the real-time figures as ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/devices/device_control.h"

extern char** environ;

namespace {

using namespace interp::devices;

constexpr std::int64_t kTracks = 12800;
constexpr int kWorkDevice = 3;

struct CopyFiles {
  std::string dir;
  std::string a, b, between;

  CopyFiles() {
    std::string pattern = "/tmp/device_copy_bench.XXXXXX";
    dir = ::mkdtemp(pattern.data());
    a = dir + "/a.dat";
    b = dir + "/b.dat";
    between = dir + "/between.dat";
    std::filesystem::create_directories(dir + "/kwe/config");
    std::FILE* map = std::fopen((dir + "/kwe/config/dev_config").c_str(), "w");
    std::fprintf(map, "%d 3 0 %s/work\n", kWorkDevice, dir.c_str());
    std::fclose(map);
    ::setenv("KWE", (dir + "/kwe").c_str(), 1);
    interp::core::g_proc.root = dir + "/kwe";
    std::vector<char> track(kTrackBytes);
    for (const std::string* path : {&a, &b}) {
      const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      for (std::int64_t t = 0; t < kTracks; ++t) {
        for (std::size_t i = 0; i < track.size(); ++i) track[i] = static_cast<char>((t * 31 + i) & 0xFF);
        if (::write(fd, track.data(), track.size()) != static_cast<ssize_t>(track.size())) std::abort();
      }
      // The control area behind the tracks.
      if (::write(fd, "control", 7) != 7) std::abort();
      ::close(fd);
    }
  }
  ~CopyFiles() { std::filesystem::remove_all(dir); }
};

CopyFiles& files() {
  static CopyFiles f;
  return f;
}

void must(int result, benchmark::State& state) {
  if (result != kDevDone) state.SkipWithError(("device result " + std::to_string(result)).c_str());
}

void run_cp(const std::string& from, const std::string& to) {
  const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (::posix_spawn(&pid, "/bin/cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
      ::waitpid(pid, &status, 0) != pid || status != 0)
    std::abort();
}

void DeviceCopyOutAndIn(benchmark::State& state) {
  CopyFiles& f = files();
  for (auto _ : state) {
    must(devc_run(16, kWorkDevice, 1, 0), state);
    must(devc_copy_tracks(false, f.a, kTracks), state);
    must(devc_run(8, kWorkDevice, 0, 0), state);
    must(devc_copy_tracks(true, f.b, kTracks), state);
    must(devc_run(17, kWorkDevice, 0, 0), state);
  }
  state.SetBytesProcessed(state.iterations() * kTracks * kTrackBytes * 2);
}

void CpTwice(benchmark::State& state) {
  CopyFiles& f = files();
  for (auto _ : state) {
    run_cp(f.a, f.between);
    run_cp(f.between, f.b);
  }
  state.SetBytesProcessed(state.iterations() * kTracks * kTrackBytes * 2);
}

void CpOnce(benchmark::State& state) {
  CopyFiles& f = files();
  for (auto _ : state) run_cp(f.a, f.b);
  state.SetBytesProcessed(state.iterations() * kTracks * kTrackBytes);
}

BENCHMARK(DeviceCopyOutAndIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(CpTwice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(CpOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
