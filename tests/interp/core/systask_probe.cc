// A small program that runs SYSTASK's raw terminal input and output on
// whatever terminal it is started on: each argument is one step
// ("name:value:..."), carried out in order. Bytes for the screen go to
// standard output; results go to standard error as "name=value" lines, and
// "ready" is written once the port is in raw mode, so that a test types
// only then.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/term_port.h"
#include "interp/main/wiring.h"
#include "interp/statements/systask.h"
#include "interp/term/keyboard.h"
#include "interp/term/ports.h"
#include "tests/support/probe_steps.h"

namespace core = interp::core;
namespace statements = interp::statements;
namespace term = interp::term;

namespace {

int number(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 0)); }

// The port in raw mode as raw_input will set it, then "ready".
void ready(int options, int timeout) {
  term::term_set_mode(0, (options & statements::raw::kTimeOut) != 0 ? timeout : 0);
  std::fputs("ready\n", stderr);
}

void step(const std::vector<std::string>& a) {
  const std::string& name = a[0];
  std::uint8_t* r = core::part() + 1024;
  if (name == "list") {  // list:HEX, the terminator list at the X buffer
    const std::string b = testsupport::bytes_of_hex(a[1]);
    for (std::size_t i = 0; i < b.size(); ++i) core::part()[1536 + i] = static_cast<std::uint8_t>(b[i]);
  } else if (name == "read") {  // read:OPTIONS:N:TIMEOUT
    const int options = number(a[1]);
    const int timeout = a.size() > 3 ? number(a[3]) : 0;
    ready(options, timeout);
    const int result = statements::raw_input(r, number(a[2]), options, timeout);
    const int length = core::page().length;
    std::fprintf(stderr, "result=%d length=%d term=%d bytes=%s\n", result, length, core::page().term,
                 testsupport::hex_of_bytes(r, length).c_str());
  } else if (name == "reg") {  // reg:OPTIONS, SYSTASK 1 into N1 through field 80
    core::part()[80] = 8;
    core::part()[81] = 1;
    core::page().length = 5;
    core::page().flag[0] = 1;
    core::page().status = static_cast<std::uint8_t>(number(a[1]));
    core::nreg_set(0, 80);
    core::nreg_set(1, -1);
    ready(number(a[1]), 0);
    statements::systask();
    std::fprintf(stderr, "n1=%lld n0=%lld char=%d status=%d\n", static_cast<long long>(core::nreg_get(1)),
                 static_cast<long long>(core::nreg_get(0)), core::page().char_col, core::page().status);
  } else if (name == "field") {  // field:OFFSET:LENGTH:OPTIONS, SYSTASK 1 through field 80
    const int offset = number(a[1]);
    core::part()[80] = static_cast<std::uint8_t>(offset);
    core::part()[81] = static_cast<std::uint8_t>(offset >> 8);
    core::part()[offset + 4] = 0x5A;  // the byte after the room (the open-file table at 2304)
    core::page().length = static_cast<std::uint8_t>(number(a[2]));
    core::page().flag[0] = 1;
    core::page().status = static_cast<std::uint8_t>(number(a[3]));
    core::nreg_set(0, 80);
    ready(number(a[3]), 0);
    statements::systask();
    std::fprintf(stderr, "n0=%lld bytes=%s\n", static_cast<long long>(core::nreg_get(0)),
                 testsupport::hex_of_bytes(core::part() + offset, 5).c_str());
  } else if (name == "systask") {  // systask:F0:STATUS
    core::page().flag[0] = static_cast<std::uint8_t>(number(a[1]));
    core::page().status = static_cast<std::uint8_t>(number(a[2]));
    statements::systask();
    std::fprintf(stderr, "status=%d\n", core::page().status);
  } else if (name == "saved") {
    std::fprintf(stderr, "saved=%d\n", term::term_mode_saved(0) ? 1 : 0);
  } else if (name == "key") {
    std::fprintf(stderr, "key=%d\n", interp::term::key_get());
  } else if (name == "out") {  // out:OPTIONS:HEX
    const std::string b = testsupport::bytes_of_hex(a[2]);
    statements::raw_output(reinterpret_cast<const std::uint8_t*>(b.data()), static_cast<int>(b.size()), number(a[1]));
    std::fputs("out\n", stderr);
  } else {
    std::fprintf(stderr, "unknown step %s\n", name.c_str());
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  interp::main::wire_parts();
  if (!core::machine_alloc()) return 1;
  core::init_work_areas();
  core::g_settings.has_program_name = true;
  static int next = 1;
  if (sigsetjmp(core::g_restart_point, 1) != 0) {
    std::fputs("restart\n", stderr);
    ++next;
  }
  core::g_restart_set = 1;
  for (; next < argc; ++next) {
    std::fprintf(stderr, "> %s\n", argv[next]);
    step(testsupport::split_step(argv[next]));
  }
  core::out_flush();
  return 0;
}
