// Random function sequences of the word-processing machine on random
// control blocks: whatever the IL program left in its partition (the control
// block's place, the stream pointers, the counts, the R, Z and X pointers),
// every call returns, and nothing outside the partition is touched (the
// sanitizers watch the partition's allocation; an address outside it must
// be error 6, which ends the sequence).
//
// Channels 1 to 4 are host files in a scratch directory, in block mode: a
// document of three blocks to read, three files to write. The functions
// that read the terminal or change its modes, and those that create or open
// channels, are left out.
//
// Input: byte 0 the number k of pokes (at most 63), then k pokes of three
// bytes (partition offset, low byte first, and the value) over a sound
// layout; then steps of two bytes: the function's index and an argument
// that goes to N0, N1, N10, N11, N18, F1 and STATUS.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/term/ports.h"
#include "interp/wp/wp_machine.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "tests/support/fuzz_setup.h"

namespace core = interp::core;

namespace {

constexpr int kControl = 4096;
constexpr int kPartition = 4096 + 2 * 8192;
constexpr int kHostFile = 252;
constexpr int kBlockMode = 1;
constexpr int kMaxSteps = 64;

// Functions that work on the partition and the channels alone, and numbers
// without a function.
constexpr std::array<int, 41> kFunctions = {
    0,   1,   2,   3,   4,   7,   8,   9,   10,  11,  12,  13,  14,  16,  17,  18,  24,  25,  26,  27,  28,
    -31, -30, -29, -28, -26, -25, -24, -22, -21, -20, -19, -18, -17, 15,  19,  -13, -32, 29,  -33, -128};

std::string g_dir;
std::string g_errlog;

std::string path(const char* name) { return g_dir + "/" + name; }


void open_channels() {
  std::string doc(3 * 1024, '\xc1');
  for (std::size_t i = 0; i < doc.size(); i += 37) doc[i] = static_cast<char>(0x8A + i % 120);
  doc[3000] = '\x83';
  const int fd = ::open(path("doc").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) std::abort();
  ::close(fd);
  std::string names[] = {path("doc"), path("new"), path("spill"), path("clip")};
  for (int chan = 1; chan <= 4; ++chan)
    if (cif_openchan(chan == 1 ? 0 : 1, chan, kHostFile, nullptr, kBlockMode, names[chan - 1].data()) != 1) std::abort();
}

void reset_channels() {
  for (const char* name : {"new", "spill", "clip"})
    if (::truncate(path(name).c_str(), 0) != 0) std::abort();
  for (int chan = 1; chan <= 4; ++chan) (void)cif_rewndchan(chan);
  if (::truncate(g_errlog.c_str(), 0) != 0) std::abort();
}

void set16(int offset, int v) {
  core::part()[offset] = static_cast<std::uint8_t>(v & 0xFF);
  core::part()[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A sound layout: the control block at 4096, the stream blocks behind it.
void lay_out() {
  std::memset(core::part(), 0, kPartition);
  core::init_work_areas();
  core::nreg_set(24, kControl);
  set16(kControl + 25, 8192 + 1023);
  set16(kControl + 27, 9216);
  set16(kControl + 29, 10240 + 1023);
  set16(kControl + 33, 11264);
  core::part()[kControl + 35] = 1;
  core::part()[kControl + 41] = 2;
  core::part()[kControl + 2606] = 4;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The reports of run-time errors go to standard error, many of them a
  // second: closed (the fuzzer's own messages and the sanitizers' reports
  // keep a copy of it).
  testsupport::fuzz::add_flags(argc, argv, {"-close_fd_mask=2"});
  g_dir = testsupport::fuzz::scratch_dir("/tmp", "wp_machine_fuzz");
  g_errlog = path("errlog");
  ::close(::open(g_errlog.c_str(), O_WRONLY | O_CREAT, 0600));
  ::setenv("KWE_ERRLOG", g_errlog.c_str(), 1);
  core::g_proc.root = g_dir;
  core::g_proc.stage = 0;
  core::g_settings.server_mode = true;
  core::g_settings.has_program_name = true;  // an error ends the sequence
  // The reports of run-time errors and whatever is sent go nowhere.
  const int null = ::open("/dev/null", O_RDWR);
  interp::term::port_init(1, null);
  interp::term::port_init(3, null);
  if (!core::machine_alloc() || core::mem_segment_alloc(80) < 0 || core::mem_segment_alloc(80) < 0) std::abort();
  if (core::g_machine.part_size != static_cast<std::size_t>(kPartition)) std::abort();
  open_channels();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  reset_channels();
  lay_out();
  const std::size_t pokes = data[0] & 63;
  std::size_t at = 1;
  for (std::size_t i = 0; i < pokes && at + 3 <= size; ++i, at += 3) {
    const int offset = (data[at] | data[at + 1] << 8) % kPartition;
    core::part()[offset] = data[at + 2];
  }
  static std::size_t next;  // survives the jump back from an error
  next = at;
  if (sigsetjmp(core::g_restart_point, 1) != 0) {
    core::g_restart_set = 0;
    core::g_proc.stop = 0;
    return 0;  // error 6 (or another run-time error) ended the sequence
  }
  core::g_restart_set = 1;
  for (int steps = 0; next + 2 <= size && steps < kMaxSteps; ++steps, next += 2) {
    const int f = kFunctions[data[next] % kFunctions.size()];
    const int arg = data[next + 1];
    for (const int k : {0, 1, 10, 11, 18}) core::nreg_set(k, arg);
    core::page().flag[1] = static_cast<std::uint8_t>(arg);
    core::page().status = static_cast<std::uint8_t>(arg);
    core::page().flag[0] = static_cast<std::uint8_t>(f);
    interp::wp::wp_machine();
    if (core::g_machine.part_size != static_cast<std::size_t>(kPartition)) std::abort();
  }
  core::g_restart_set = 0;
  return 0;
}
