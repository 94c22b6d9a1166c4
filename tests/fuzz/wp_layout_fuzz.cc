// Random documents through the word-processing machine's line layout:
// lines loaded (21), filled on (15), stored (22, 23), moved back over (20)
// and searched (19), over random text codes (inline ruler lines, ruler
// selects, merge field codes, tabs, indent marks), random ruler entries and
// random layout fields of the control block. Every call must end (the
// fuzzer's time-out catches one that does not), and no byte of the
// partition may change outside the line buffer, the control block, the
// stream blocks and the registers the functions set (the sanitizers watch
// everything outside the partition).
//
// Input (bytes missing at its end read as 0): the number of steps (at most
// 48) and a byte for each step (its function, and for 15 the write
// position); a length byte and that many document bytes; a length byte and
// that many bytes of merge data; a byte for each control block field of
// kFields; 64 bytes over the ruler index and entries (bytes 512..575); 6
// bytes of search text. Zeros leave every ruler the whole line.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
constexpr int kControlBytes = 3327;
constexpr int kInput = 8192;
constexpr int kOutput = 9216;
constexpr int kPushBack = 10240;
constexpr int kMerge = 11264;
constexpr int kStreamsEnd = 12288;
constexpr int kPartition = 4096 + 2 * 8192;
constexpr int kLinePage = 1024;
constexpr int kHostFile = 252;
constexpr int kBlockMode = 1;
constexpr int kMaxSteps = 48;

constexpr std::array<int, 6> kFunctions = {21, 15, 22, 23, 20, 19};
// Control block fields the input sets: rulers and margins, the ruler-line
// codes, the merge state and codes, the search walk's counters.
constexpr std::array<int, 18> kFields = {13, 14, 15, 16, 17, 19, 20, 42, 43, 44, 45, 57, 58, 59, 7, 9, 11, 51};

std::string g_dir;
std::string g_errlog;

std::string path(const char* name) { return g_dir + "/" + name; }

void write_file(const char* name, const std::string& bytes) {
  const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

void open_channels() {
  write_file("doc", "");
  write_file("merge", "");
  const char* names[] = {"doc", "new", "spill", "merge"};
  for (int chan = 1; chan <= 4; ++chan) {
    std::string p = path(names[chan - 1]);
    const int create = chan == 2 || chan == 3 ? 1 : 0;
    if (cif_openchan(create, chan, kHostFile, nullptr, kBlockMode, p.data()) != 1) std::abort();
  }
}

void set16(int offset, int v) {
  core::part()[offset] = static_cast<std::uint8_t>(v & 0xFF);
  core::part()[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The partition's bytes the functions must leave alone: all but the R
// current pointer (2, 3), STATUS (50), F0 (92), the line buffer, the control
// block and the stream blocks.
struct Range {
  int from, to;
};
constexpr std::array<Range, 7> kUntouched = {{{0, 2},
                                              {4, 50},
                                              {51, 92},
                                              {93, kLinePage},
                                              {kLinePage + 256, kControl},
                                              {kControl + kControlBytes, kInput},
                                              {kStreamsEnd, kPartition}}};

bool untouched(const std::vector<std::uint8_t>& before) {
  for (const Range& r : kUntouched)
    if (std::memcmp(core::part() + r.from, before.data() + r.from, static_cast<std::size_t>(r.to - r.from)) != 0)
      return false;
  return true;
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  int byte() { return at < size ? data[at++] : 0; }
  std::string bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && at < size; ++i) s += static_cast<char>(data[at++]);
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  testsupport::fuzz::add_flags(argc, argv, {"-close_fd_mask=2", "-timeout=60"});
  // On a memory file system when there is one: every input rewrites the
  // document files.
  g_dir = testsupport::fuzz::scratch_dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp",
                                         "wp_layout_fuzz");
  g_errlog = path("errlog");
  ::close(::open(g_errlog.c_str(), O_WRONLY | O_CREAT, 0600));
  ::setenv("KWE_ERRLOG", g_errlog.c_str(), 1);
  core::g_proc.root = g_dir;
  core::g_proc.stage = 0;
  core::g_settings.server_mode = true;
  core::g_settings.has_program_name = true;  // an error ends the sequence
  const int null = ::open("/dev/null", O_RDWR);
  interp::term::port_init(1, null);
  interp::term::port_init(3, null);
  if (!core::machine_alloc() || core::mem_segment_alloc(80) < 0 || core::mem_segment_alloc(80) < 0) std::abort();
  if (core::g_machine.part_size != static_cast<std::size_t>(kPartition)) std::abort();
  open_channels();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::memset(core::part(), 0, kPartition);
  core::init_work_areas();
  std::uint8_t* cb = core::part() + kControl;
  const std::string steps = in.bytes(static_cast<std::size_t>(in.byte() % (kMaxSteps + 1)));
  const std::string document = in.bytes(static_cast<std::size_t>(in.byte())) + '\x83';
  const std::string merge = in.bytes(static_cast<std::size_t>(in.byte())) + '\x83';
  for (const int field : kFields) cb[field] = static_cast<std::uint8_t>(in.byte());
  for (int i = 512; i < 576; ++i) cb[i] = static_cast<std::uint8_t>(in.byte());
  for (int i = 0; i < 6; ++i) cb[84 + i] = static_cast<std::uint8_t>(in.byte());
  write_file("doc", document);
  write_file("merge", merge);
  for (const char* name : {"new", "spill"})
    if (::truncate(path(name).c_str(), 0) != 0) std::abort();
  for (int chan = 1; chan <= 4; ++chan) (void)cif_rewndchan(chan);
  if (::truncate(g_errlog.c_str(), 0) != 0) std::abort();

  core::nreg_set(24, kControl);
  set16(kControl + 25, kInput + 1023);
  set16(kControl + 27, kOutput);
  set16(kControl + 29, kPushBack + 1023);
  set16(kControl + 33, kMerge + 1023);
  cb[35] = 1;
  cb[41] = 2;
  core::slot_set(2, kLinePage);

  static std::vector<std::uint8_t> before;
  before.assign(core::part(), core::part() + kPartition);
  static std::size_t next;  // survives the jump back from an error
  static std::string program;
  program = steps;
  next = 0;
  if (sigsetjmp(core::g_restart_point, 1) != 0) {
    core::g_restart_set = 0;
    core::g_proc.stop = 0;
    return 0;  // a run-time error ended the sequence
  }
  core::g_restart_set = 1;
  for (; next < program.size(); ++next) {
    const int step = static_cast<std::uint8_t>(program[next]);
    const int f = kFunctions[static_cast<std::size_t>(step) % kFunctions.size()];
    if (f == 15) core::slot_set(2, static_cast<std::uint16_t>(kLinePage + step % 162));
    core::page().flag[0] = static_cast<std::uint8_t>(f);
    interp::wp::wp_machine();
    if (!untouched(before)) std::abort();
  }
  core::g_restart_set = 0;
  return 0;
}
