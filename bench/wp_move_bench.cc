// Function 7 of the word-processing machine (-236) moving a 10 MB document
// from text channel 1 to text channel 2 in 1024-byte blocks, beside `cp` of
// the same host file, in the same run. Both read a file the page cache
// holds and write a fresh one; the machine's side also takes every byte
// through its stream primitives (fillers and soft line ends skipped) and
// fills its last block. The time of cp includes starting it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/wp/wp_machine.h"
#include "vurn/client/cif_stubs.h"

namespace {

namespace core = interp::core;

constexpr std::size_t kDocumentBytes = 10 * 1024 * 1024;
constexpr int kControl = 4096;
constexpr int kInput = 8192;
constexpr int kOutput = 9216;
constexpr int kHostFile = 252;
constexpr int kBlockMode = 1;

// The scratch directory: the document as the machine stores it (text with
// a soft line end every 70 bytes, the end code, fillers to the block end),
// and where the copies go. Made on first use, removed at exit.
struct Scratch {
  std::string dir;
  std::string source, moved, copied;
  Scratch() {
    std::string pattern = "/tmp/wp_move_bench.XXXXXX";
    dir = ::mkdtemp(pattern.data());
    source = dir + "/document";
    moved = dir + "/moved";
    copied = dir + "/copied";
    std::string doc(kDocumentBytes, '\xff');
    for (std::size_t i = 0; i + 1024 < kDocumentBytes; ++i) doc[i] = i % 70 == 69 ? '\x8a' : static_cast<char>(0xC1 + i % 26);
    doc[kDocumentBytes - 1024] = '\x83';
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) std::abort();
    ::close(fd);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void set16(int offset, int v) {
  core::part()[offset] = static_cast<std::uint8_t>(v & 0xFF);
  core::part()[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

bool start_machine() {
  core::g_proc.stage = 0;
  core::g_settings.has_program_name = true;
  core::g_settings.server_mode = true;
  if (!core::machine_alloc() || core::mem_segment_alloc(80) < 0) return false;
  core::init_work_areas();
  core::nreg_set(24, kControl);
  Scratch& s = scratch();
  return cif_openchan(0, 1, kHostFile, nullptr, kBlockMode, s.source.data()) == 1 &&
         cif_openchan(1, 2, kHostFile, nullptr, kBlockMode, s.moved.data()) == 1;
}

void call(int f) {
  core::page().flag[0] = static_cast<std::uint8_t>(f);
  interp::wp::wp_machine();
}

void BM_MachineMovesTheDocument(benchmark::State& state) {
  if (!start_machine()) {
    state.SkipWithError("the machine or its channels could not be had");
    return;
  }
  const Scratch& s = scratch();
  std::uint8_t* cb = core::part() + kControl;
  for (auto _ : state) {
    state.PauseTiming();
    (void)cif_rewndchan(1);
    if (::truncate(s.moved.c_str(), 0) != 0) std::abort();
    (void)cif_rewndchan(2);
    set16(kControl + 25, kInput + 1023);
    set16(kControl + 27, kOutput);
    cb[35] = 1;
    cb[41] = 2;
    state.ResumeTiming();
    call(7);
    core::nreg_set(1, 0xFF);
    while ((cb[27] | cb[28] << 8) != kOutput) call(17);
  }
  if (std::filesystem::file_size(s.moved) % 1024 != 0 || cb[35] != 0)
    state.SkipWithError("the document did not arrive whole");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kDocumentBytes));
  (void)cif_closchan(1);
  (void)cif_closchan(2);
  core::machine_free();
}

void BM_CpCopiesTheFile(benchmark::State& state) {
  const Scratch& s = scratch();
  std::vector<std::string> words{"/bin/cp", s.source, s.copied};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(s.copied);
    state.ResumeTiming();
    pid_t child = 0;
    int status = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kDocumentBytes));
}

BENCHMARK(BM_MachineMovesTheDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpCopiesTheFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
