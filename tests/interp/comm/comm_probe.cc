// A small program that runs communication lines, and the direct session of
// an asynchronous line, on whatever terminal it is started on: each
// argument is one step ("name:value:..."), carried out in order. Results go
// to standard error as "name=value" lines; the session's bytes go to the
// terminal.
//
//   logon:USER            log on to the file access library
//   tfa:NAME              open text file area NAME of volume 0
//   create:CHAN:NAME      create document NAME as text channel CHAN (for writing)
//   openread:CHAN:NAME    open document NAME as text channel CHAN for reading
//   close:CHAN            close text channel CHAN
//   line:N:NAME           open communication line N
//   session:N:FUNCTION    control function FUNCTION of line N
//   closeline:N           close line N
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp/comm/das_session.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/term_port.h"
#include "interp/main/wiring.h"
#include "tests/support/probe_steps.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace core = interp::core;

namespace {

int number(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 0)); }

void set_key(const std::string& name) {
  std::memset(c_key, 0, sizeof c_key);
  std::strncpy(c_key, name.c_str(), sizeof c_key - 1);
}

void step(const std::vector<std::string>& a) {
  const std::string& name = a[0];
  if (name == "logon") {
    std::fprintf(stderr, "logon=%d\n", c_init(number(a[1])));
  } else if (name == "tfa") {
    c_vol = 0;
    set_key(a[1]);
    const int ok = c_opentfa();
    std::fprintf(stderr, "tfa=%d status=%d\n", ok, c_status);
  } else if (name == "create") {
    set_key(a[2]);
    c_status = 0;
    const int ok = c_creatchan(number(a[1]), 0, 0);
    std::fprintf(stderr, "create=%d status=%d\n", ok, c_status);
  } else if (name == "openread") {
    set_key(a[2]);
    c_txtlock = 0;
    char text[513] = {};
    const int ok = c_openchan(number(a[1]), 0, 0, text);
    std::fprintf(stderr, "openread=%d status=%d\n", ok, c_status);
  } else if (name == "close") {
    std::fprintf(stderr, "close=%d\n", c_closchan(number(a[1])));
  } else if (name == "line") {
    std::fprintf(stderr, "open=%d\n", core::comm_open_line(number(a[1]), a[2].c_str()));
  } else if (name == "session") {
    std::fputs("session\n", stderr);
    const int result = core::comm_control(number(a[1]), number(a[2]), core::page().buf_r);
    core::out_flush();
    std::fprintf(stderr, "result=%d capture=%d\n", result, interp::comm::das_capture_on() ? 1 : 0);
  } else if (name == "closeline") {
    std::fprintf(stderr, "closeline=%d\n", core::comm_close_line(number(a[1])));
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
  core::g_proc.stage = 0;
  if (const char* kwe = std::getenv("KWE")) core::g_proc.root = kwe;
  c_strmode = 1;
  static int next = 1;
  if (sigsetjmp(core::g_restart_point, 1) != 0) {
    std::fputs("restart\n", stderr);
    ++next;
  }
  core::g_restart_set = 1;
  for (; next < argc; ++next) step(testsupport::split_step(argv[next]));
  core::out_flush();
  core::comm_shutdown();
  return 0;
}
