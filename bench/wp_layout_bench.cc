// The word-processing machine (-236) laying out a 1 MB document: every line
// loaded (function 21) between the margins of a ruler with tab stops and
// stored into the new document (function 22), beside function 7 moving the
// same document unchanged, in the same run. Both read channel 1 and write
// channel 2 through the same stream primitives; the difference is the line
// layout itself. Both report the document's lines per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/wp/wp_machine.h"
#include "vurn/client/cif_stubs.h"

namespace {

namespace core = interp::core;

constexpr std::size_t kDocumentBytes = 1024 * 1024;
constexpr int kControl = 4096;
constexpr int kInput = 8192;
constexpr int kOutput = 9216;
constexpr int kPushBack = 10240;
constexpr int kHostFile = 252;
constexpr int kBlockMode = 1;

// The scratch directory: the document (words of 2 to 9 letters, a tab now
// and then, a hard return closing each paragraph of about 600 bytes, the
// end code, fillers to the block end), and where the copies go. Made on
// first use, removed at exit.
struct Scratch {
  std::string dir;
  std::string source, laid_out, moved, spill;
  Scratch() {
    std::string pattern = "/tmp/wp_layout_bench.XXXXXX";
    dir = ::mkdtemp(pattern.data());
    source = dir + "/document";
    laid_out = dir + "/laid_out";
    moved = dir + "/moved";
    spill = dir + "/spill";
    std::string doc;
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
    while (doc.size() < kDocumentBytes - 2048) {
      const int letters = 2 + static_cast<int>(next() % 8);
      for (int i = 0; i < letters; ++i) doc += static_cast<char>(0xE1 + next() % 26);
      const int after = static_cast<int>(next() % 100);
      doc += after < 1 ? '\x8d' : after < 3 ? '\x8b' : '\xa0';
    }
    doc += '\x83';
    doc.resize((doc.size() + 1023) / 1024 * 1024, '\xff');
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

void call(int f) {
  core::page().flag[0] = static_cast<std::uint8_t>(f);
  interp::wp::wp_machine();
}

// The machine with a control block at 4096, ruler 1 from column 5 to 70
// with stops at 20, 40 and 60 current, and channels 1 to 3 open on the
// document, output (a fresh file of its own) and the push-back spill.
bool start_machine(const std::string& output) {
  core::g_proc.stage = 0;
  core::g_settings.has_program_name = true;
  core::g_settings.server_mode = true;
  if (!core::machine_alloc() || core::mem_segment_alloc(80) < 0) return false;
  core::init_work_areas();
  core::nreg_set(24, kControl);
  std::uint8_t* cb = core::part() + kControl;
  // Six entries from 519: 6, 5, 4, 3, 2 the whole line, 1 the text ruler.
  int at = 519;
  for (int r = 6; r >= 1; --r) {
    cb[512 + r] = static_cast<std::uint8_t>(at - 512);
    const std::uint8_t whole[] = {0, 160, 0};
    const std::uint8_t text[] = {5, 70, 20, 40, 60, 0};
    if (r == 1) {
      for (const std::uint8_t b : text) cb[at++] = b;
    } else {
      for (const std::uint8_t b : whole) cb[at++] = b;
    }
  }
  cb[512] = static_cast<std::uint8_t>(at - 512);
  Scratch& s = scratch();
  std::string out = output;
  std::string source = s.source;
  std::string spill = s.spill;
  return cif_openchan(0, 1, kHostFile, nullptr, kBlockMode, source.data()) == 1 &&
         cif_openchan(1, 2, kHostFile, nullptr, kBlockMode, out.data()) == 1 &&
         cif_openchan(1, 3, kHostFile, nullptr, kBlockMode, spill.data()) == 1;
}

void stop_machine() {
  for (int chan = 1; chan <= 3; ++chan) (void)cif_closchan(chan);
  core::machine_free();
}

// The streams back at the start of the document and of an empty output.
void rewind(const std::string& output) {
  std::uint8_t* cb = core::part() + kControl;
  (void)cif_rewndchan(1);
  if (::truncate(output.c_str(), 0) != 0) std::abort();
  (void)cif_rewndchan(2);
  set16(kControl + 25, kInput + 1023);
  set16(kControl + 27, kOutput);
  set16(kControl + 29, kPushBack + 1023);
  cb[35] = 1;
  cb[41] = 2;
  cb[13] = cb[16] = 177;
  cb[14] = cb[17] = 5;
  cb[57] = 131;
}

// Every line loaded and stored once; the number of lines.
std::int64_t lay_out(std::uint8_t* cb) {
  std::int64_t lines = 0;
  for (bool end = false; !end; ++lines) {
    call(21);
    call(22);
    end = cb[35] == 0;  // the line that read the end code
  }
  return lines;
}

// The document's lines, counted once by laying it out.
std::int64_t document_lines() {
  static const std::int64_t lines = [] {
    const Scratch& s = scratch();
    if (!start_machine(s.laid_out)) return std::int64_t{0};
    rewind(s.laid_out);
    const std::int64_t n = lay_out(core::part() + kControl);
    stop_machine();
    return n;
  }();
  return lines;
}

void BM_LoadAndStoreEveryLine(benchmark::State& state) {
  const Scratch& s = scratch();
  const std::int64_t lines = document_lines();
  if (lines < 10000 || !start_machine(s.laid_out)) {
    state.SkipWithError("the machine or its channels could not be had");
    return;
  }
  std::uint8_t* cb = core::part() + kControl;
  for (auto _ : state) {
    state.PauseTiming();
    rewind(s.laid_out);
    state.ResumeTiming();
    if (lay_out(cb) != lines) state.SkipWithError("the layout changed from run to run");
  }
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kDocumentBytes));
  stop_machine();
}

void BM_MoveTheDocument(benchmark::State& state) {
  const Scratch& s = scratch();
  const std::int64_t lines = document_lines();
  if (!start_machine(s.moved)) {
    state.SkipWithError("the machine or its channels could not be had");
    return;
  }
  std::uint8_t* cb = core::part() + kControl;
  for (auto _ : state) {
    state.PauseTiming();
    rewind(s.moved);
    state.ResumeTiming();
    call(7);
  }
  if (cb[35] != 0) state.SkipWithError("the document did not arrive whole");
  // The same document's lines, for the ratio.
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kDocumentBytes));
  stop_machine();
}

BENCHMARK(BM_LoadAndStoreEveryLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveTheDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
