// Random keys typed at a stop of the IL monitor: its command loop, every
// display and every editor on a stopped machine. Whatever is typed, the
// stop ends (a fixed tail of keys leaves any prompt and resumes), nothing
// is written outside the machine's memory (the sanitizers watch the
// partition's allocation and the fixed work areas), and every return from
// the stop leaves the terminal state as the stop found it: the current
// port, the adapter flag, the keyboard lock, the terminal modes put back
// and the bytes the stop keeps restored.
//
// The keys come from a pipe on the user's and the monitor's input ports;
// output goes to /dev/null. The shell command '!' is left out (it would
// start a shell). Not logged on to the file access library: the file and
// volume tables find nothing, which their displays show as empty columns.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/il_loop.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/term_port.h"
#include "interp/monitor/monitor.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "tools/ilasm/ilasm.h"
#include "tests/support/fuzz_setup.h"

namespace core = interp::core;
namespace monitor = interp::monitor;

namespace {

// A pipe holds at least this much without a reader.
constexpr std::size_t kMaxKeys = 3000;
// Leaves any prompt: ESCAPE ends every field, editor, question and the
// command read (which resumes); the instruction break takes only a number.
constexpr const char kTail[] = "\x1b\x1b\x1b\x1b" "FF\r" "\x1b\x1b\x1b\x1b" "FF\r" "\x1b\x1b\x1b\x1b" "FF\r" "U\r";

constexpr const char* kProgram =
    ".program 1\n 7\n N1=\n N1\n 3\n +\n N2=\n STAY\n DISPLAY A\n 2\n N3\n IF = done\n NL\ndone: ESC\n";

std::string g_dir;
ilasm::SegmentCode g_code{};
std::array<std::uint8_t, core::kUserPageBytes> g_page{};
int g_null = -1;

bool loader(int, int lib, int prog, int seg, std::uint8_t* code) {
  if (lib != 5 || prog != 1 || seg != 0) return false;
  std::memcpy(code, g_code.data(), g_code.size());
  return true;
}

// A machine stopped before its first instruction, as a stop begins.
void stop_afresh() {
  std::memcpy(core::part(), g_page.data(), g_page.size());
  std::memset(core::g_machine.nhigh, 0, core::kNHighBlockBytes);
  core::g_machine.sp = 0;
  core::g_machine.gsp = 0;
  for (core::WhenVector& v : core::g_machine.when) v.volume = -1;
  core::seg_cache_free();
  if (!core::seg_cache_alloc()) std::abort();
  core::seg_load(0, 5, 1, 0);
  monitor::g_ilmon = {};
  monitor::g_ilmon.goto_pvol = -1;
  monitor::g_ilmon.run_mode = monitor::ILMON_STOP;
  core::g_ilmon_loaded = 1;
  interp::term::g_term.port = interp::term::kPortUser;
  interp::term::g_term.field_flag = false;
}

struct TerminalState {
  int port;
  bool emulation;
  bool keyboard_locked;
  bool operator==(const TerminalState&) const = default;
};

TerminalState terminal_state() {
  return {interp::term::g_term.port, core::g_settings.emulation, interp::term::g_term.keyboard_locked};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The reports of run-time errors go to standard error: closed.
  testsupport::fuzz::add_flags(argc, argv, {"-close_fd_mask=2"});
  g_dir = testsupport::fuzz::scratch_dir("/tmp", "monitor_fuzz");
  const std::string errlog = g_dir + "/errlog";
  ::setenv("KWE_ERRLOG", errlog.c_str(), 1);
  core::g_proc.root = g_dir;
  core::g_proc.stage = 0;
  core::g_settings.server_mode = false;      // the monitor reads its keys
  core::g_settings.has_program_name = true;  // Q and errors end the run
  // Delays (the bell's, the trace line's) return at once: nothing below
  // waits on the clock.
  core::g_proc.shutdown_pending = 1;
  const ilasm::Assembly a = ilasm::assemble(kProgram);
  if (!a.ok()) std::abort();
  g_code = a.libraries.at(0).programs.at(0).segments.at(0);
  if (!core::machine_alloc()) std::abort();
  core::init_work_areas();
  for (int f = 0; f < core::kOpenFiles; ++f) core::open_file_entry(f).set_free();
  (void)core::str_to_hibit("FUZZ", core::page().a, 40);
  core::page().rec = 5;
  std::memcpy(g_page.data(), core::part(), g_page.size());
  core::set_segment_loader(&loader);
  g_null = ::open("/dev/null", O_RDWR);
  if (g_null < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxKeys) return 0;
  std::string keys(reinterpret_cast<const char*>(data), size);
  for (char& c : keys)
    if ((c & 0x7F) == '!') c = '?';
  keys += kTail;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  if (::write(pipe_fds[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
  ::close(pipe_fds[1]);
  for (int p : {0, 4}) interp::term::port_init(p, pipe_fds[0]);
  for (int p : {1, 3, 5}) interp::term::port_init(p, g_null);

  // Both survive the jump back from Q or a run-time error, which leave the
  // stop for the program's restart point.
  static TerminalState before;
  static bool returned;
  returned = false;
  if (sigsetjmp(core::g_restart_point, 1) == 0) {
    core::g_restart_set = 1;
    stop_afresh();
    before = terminal_state();
    core::ilmon_step_hook();
    returned = true;
  }
  core::g_restart_set = 0;
  core::g_proc.stop = 0;
  core::out_flush();
  if (!(terminal_state() == before)) std::abort();
  if (monitor::ilmon_stopped() || monitor::g_ilmon.in_input != 0 || monitor::g_ilmon.tty_saved != 0) std::abort();
  // A resume puts back the bytes the stop kept (the editors change only
  // the kept copies of them).
  const monitor::ilmon_state& s = monitor::g_ilmon;
  if (returned && (core::page().esc != s.saved_esc || core::page().can != s.saved_can ||
                   core::page().rem != s.saved_rem || core::page().status != s.saved_status))
    std::abort();
  ::close(pipe_fds[0]);
  return 0;
}
