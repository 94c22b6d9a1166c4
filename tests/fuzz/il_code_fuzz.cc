// Random bytes as IL code, as a damaged or hostile program library could
// hold it: every segment any program asks for is served from the input, so
// segment loads and branches to other segments never miss. What reaches
// outside the machine is turned into the no-operation byte wherever it
// appears, operands included, since a branch may land inside an operand:
// the instructions for files, devices, the terminal, keys, delays, sorting,
// DBS and RELEASE TERMINAL; LOAD, GOSUB and WHEN ... LOAD of a popped
// program number (a negative one calls the system routines: shell
// commands, the clock, files); and a system variable read or set where it
// polls the keyboard or asks the user-number server. What is left (the
// stacks, registers, buffers, strings, pointers, edit formats, branches,
// local GOSUB, WHEN vectors and the other system variables) runs through
// the fast loop and through the table loop; neither may read or write
// outside the machine's memory (the sanitizers watch), and where both end
// by themselves they end alike.
//
// A program may loop for ever: a processor-time timer asks each run to
// stop, as a stop request does, and a run it cut is not compared.
//
// Input: the code, 256 bytes a segment (at most 8), the last one padded
// with zero bytes.
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp/core/il_loop.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "interp/core/runtime.h"
#include "tests/support/fuzz_setup.h"

namespace core = interp::core;

namespace {

constexpr std::size_t kSegmentBytes = 256;
constexpr std::size_t kMaxSegments = 8;
constexpr std::uint8_t kNoOperation = 0xCB;

// Opcodes that reach outside the machine (the opcode table's comments).
constexpr bool reaches_host(std::uint8_t op) {
  if (op >= 0x80 && op <= 0x87) return true;  // data-file statements
  if (op == 0x89) return true;                // RELEASE TERMINAL
  if (op == 0x8C || op == 0x8D || op == 0xDB) return true;  // a popped program number
  if (op >= 0xA0 && op <= 0xB0) return true;  // screen, keys, ENTER, DISPLAY
  if (op >= 0xC0 && op <= 0xC2) return true;  // DISPLAY, PAD
  if (op >= 0xC4 && op <= 0xCA) return true;  // NL, FORMF, DELAY, SPOOL, devices
  if (op == 0xCC || op == 0xCD) return true;  // sort tag, FETCH
  if (op >= 0xD0 && op <= 0xD1) return true;  // devices
  if (op == 0xD4 || (op >= 0xD7 && op <= 0xD9)) return true;  // DBS, channels, volumes
  if (op == 0xDC || op == 0xDD) return true;  // cursor, data-file commands
  return false;
}

// A system variable read (88) or set (CE) that polls or flushes the
// keyboard or asks the user-number server.
constexpr bool sysvar_reaches_host(std::uint8_t op, std::uint8_t b) {
  return (op == 0x88 || op == 0xCE) && (b == core::sv::kKbc || b == core::sv::kOper);
}

std::vector<std::array<std::uint8_t, kSegmentBytes>> g_code;
std::string g_dir;
std::string g_errlog;

bool loader(int, int, int prog, int seg, std::uint8_t* code) {
  const std::size_t n = (static_cast<std::size_t>(prog) * 7 + static_cast<std::size_t>(seg)) % g_code.size();
  std::memcpy(code, g_code[n].data(), kSegmentBytes);
  return true;
}

volatile std::sig_atomic_t g_cut = 0;

void on_timer(int) {
  g_cut = 1;
  core::set_attention(core::g_proc.stop);
}

void arm(int usec) {
  itimerval t{};
  t.it_value.tv_usec = usec;
  ::setitimer(ITIMER_PROF, &t, nullptr);
}

struct Outcome {
  std::vector<std::uint8_t> partition;
  std::vector<std::int64_t> stack;
  int gsp = 0;
  int location[4] = {};
  bool operator==(const Outcome&) const = default;
};

// One run from the same fresh machine; false when the timer cut it.
bool run(core::Dispatch how, Outcome* out) {
  if (!core::machine_alloc() || !core::seg_cache_alloc()) std::abort();
  core::init_work_areas();
  for (int f = 0; f < core::kOpenFiles; ++f) core::open_file_entry(f).set_free();
  for (core::WhenVector& v : core::g_machine.when) {
    v = core::WhenVector{};
    v.volume = -1;
  }
  core::g_machine.sp = 0;
  core::g_machine.gsp = 0;
  std::memset(core::g_machine.work_buffer, 0, sizeof core::g_machine.work_buffer);
  (void)::truncate(g_errlog.c_str(), 0);
  core::g_proc.stop = 0;
  core::g_attention = 0;
  core::g_loop.dispatch = how;
  g_cut = 0;
  arm(2000);
  if (sigsetjmp(core::g_restart_point, 1) == 0) {
    core::g_restart_set = 1;
    core::seg_load(0, 5, 1, 0);
    core::il_run_restartable();
  }
  arm(0);
  core::g_restart_set = 0;
  core::g_proc.stop = 0;
  core::g_attention = 0;
  core::g_loop.dispatch = core::Dispatch::kFast;
  out->partition.assign(core::part(), core::part() + core::g_machine.part_size);
  out->stack.assign(core::g_machine.stack, core::g_machine.stack + core::g_machine.sp);
  out->gsp = core::g_machine.gsp;
  out->location[0] = core::page().pvol;
  out->location[1] = core::page().lib;
  out->location[2] = core::page().prog;
  out->location[3] = core::page().seg;
  return g_cut == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The reports of run-time errors go to standard error and the screen to
  // standard output: both closed.
  testsupport::fuzz::add_flags(argc, argv, {"-close_fd_mask=3"});
  g_dir = testsupport::fuzz::scratch_dir("/tmp", "il_code_fuzz");
  g_errlog = g_dir + "/errlog";
  ::setenv("KWE_ERRLOG", g_errlog.c_str(), 1);
  ::unsetenv("KWE_MAILTO");
  core::g_proc.root = g_dir;
  core::g_proc.stage = 0;
  core::g_proc.login_name = "fuzz";
  core::g_settings.server_mode = true;       // no report waits for a key
  core::g_settings.has_program_name = true;  // a mode-0 error ends the run
  core::set_segment_loader(&loader);
  struct sigaction sa{};
  sa.sa_handler = &on_timer;
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGPROF, &sa, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kSegmentBytes * kMaxSegments) return 0;
  g_code.assign((size + kSegmentBytes - 1) / kSegmentBytes, {});
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    const std::uint8_t next = i + 1 < size ? data[i + 1] : 0;
    const bool out = reaches_host(b) || sysvar_reaches_host(b, next);
    g_code[i / kSegmentBytes][i % kSegmentBytes] = out ? kNoOperation : b;
  }
  Outcome table, fast;
  const bool table_ended = run(core::Dispatch::kTable, &table);
  const bool fast_ended = run(core::Dispatch::kFast, &fast);
  if (table_ended && fast_ended && !(table == fast)) std::abort();
  return 0;
}
