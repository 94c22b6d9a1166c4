// A small program that runs the word-processing machine's transfer
// functions on whatever terminal it is started on: each argument is one step
// ("name:value:..."), carried out in order. The machine's bytes go to the
// terminal; results go to standard error as "name=value" lines, each step
// announced by "> step" first, so that a test types only once the step that
// reads is under way.
//
// The control block lies in a memory segment at 4096; X is the user page's
// X buffer (1536), Z its Z buffer (1280).
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/term_port.h"
#include "interp/main/wiring.h"
#include "interp/wp/wp_machine.h"
#include "tests/support/probe_steps.h"

namespace core = interp::core;

namespace {

constexpr int kControl = 4096;
constexpr int kX = 1536;
constexpr int kZ = 1280;
constexpr int kXCurrent = 10;
constexpr int kZCurrent = 6;

volatile std::sig_atomic_t g_own_alarms = 0;
void own_alarm(int) { g_own_alarms = g_own_alarms + 1; }

long number(const std::string& s) { return std::strtol(s.c_str(), nullptr, 0); }

void call(int f) {
  core::page().flag[0] = static_cast<std::uint8_t>(f);
  interp::wp::wp_machine();
}

void step(const std::vector<std::string>& a) {
  const std::string& name = a[0];
  std::uint8_t* cb = core::part() + kControl;
  if (name == "xon") {  // xon:ON, control block byte 2607
    cb[2607] = static_cast<std::uint8_t>(number(a[1]));
  } else if (name == "rawon") {
    call(-3);
    std::fputs("rawon\n", stderr);
  } else if (name == "rawoff") {
    call(-4);
    std::fputs("rawoff\n", stderr);
  } else if (name == "wait") {  // a key (-2): the test looks at the modes meanwhile
    std::fputs("waiting\n", stderr);
    call(-2);
    std::fprintf(stderr, "key=%lld\n", static_cast<long long>(core::nreg_get(1)));
  } else if (name == "alarm") {  // alarm:SECONDS with a handler of the probe's own
    struct sigaction sa {};
    sa.sa_handler = own_alarm;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    ::alarm(static_cast<unsigned>(number(a[1])));
  } else if (name == "alarmleft") {
    const unsigned left = ::alarm(0);
    struct sigaction now {};
    ::sigaction(SIGALRM, nullptr, &now);
    std::fprintf(stderr, "left=%u handler=%s rang=%d\n", left, now.sa_handler == own_alarm ? "own" : "other",
                 static_cast<int>(g_own_alarms));
    ::alarm(left);
  } else if (name == "read") {  // read:F0:STATUS:LENGTH, into X
    core::slot_set(kXCurrent, kX);
    core::page().status = static_cast<std::uint8_t>(number(a[2]));
    core::page().length = static_cast<std::uint8_t>(number(a[3]));
    std::fputs("reading\n", stderr);
    call(static_cast<int>(number(a[1])));
    std::fprintf(stderr, "status=%d bytes=%s x=%d\n", core::page().status, testsupport::hex_of_bytes(core::part() + kX, 8).c_str(),
                 core::slot_get(kXCurrent));
  } else if (name == "header") {  // header:STATUS (-9)
    core::page().status = static_cast<std::uint8_t>(number(a[1]));
    std::fputs("reading\n", stderr);
    call(-9);
    std::fprintf(stderr, "status=%d header=%s\n", core::page().status, testsupport::hex_of_bytes(cb + 6, 15).c_str());
  } else if (name == "until") {  // until:N1:N14:STATUS:LISTHEX (-23)
    core::slot_set(kXCurrent, kX);
    core::slot_set(kZCurrent, kZ);
    const std::string list = testsupport::bytes_of_hex(a[4]);
    for (std::size_t i = 0; i < list.size(); ++i) core::part()[kZ + i] = static_cast<std::uint8_t>(list[i]);
    core::nreg_set(1, number(a[1]));
    core::nreg_set(14, number(a[2]));
    core::page().status = static_cast<std::uint8_t>(number(a[3]));
    std::fputs("reading\n", stderr);
    call(-23);
    std::fprintf(stderr, "status=%d n1=%lld f5=%d bytes=%s x=%d\n", core::page().status,
                 static_cast<long long>(core::nreg_get(1)), core::page().flag[5],
                 testsupport::hex_of_bytes(core::part() + kX, core::nreg_get(1)).c_str(), core::slot_get(kXCurrent));
  } else if (name == "getbyte") {  // -1
    std::fputs("reading\n", stderr);
    call(-1);
    std::fprintf(stderr, "n1=%lld\n", static_cast<long long>(core::nreg_get(1)));
  } else if (name == "send") {  // send:HEX from X (-5)
    const std::string b = testsupport::bytes_of_hex(a[1]);
    for (std::size_t i = 0; i < b.size(); ++i) core::part()[kX + i] = static_cast<std::uint8_t>(b[i]);
    core::slot_set(kXCurrent, kX);
    core::page().length = static_cast<std::uint8_t>(b.size());
    call(-5);
    std::fputs("sent\n", stderr);
  } else if (name == "sendbyte") {  // sendbyte:VALUE (-8)
    core::nreg_set(1, number(a[1]));
    call(-8);
    std::fputs("sent\n", stderr);
  } else if (name == "unescape") {  // unescape:N10, X's bytes into the ring at Z (-24)
    core::slot_set(kXCurrent, kX);
    core::slot_set(kZCurrent, kZ);
    core::nreg_set(10, number(a[1]));
    core::nreg_set(18, 0);
    call(-24);
    std::fprintf(stderr, "status=%d ring=%s\n", core::page().status,
                 testsupport::hex_of_bytes(core::part() + kZ, core::nreg_get(18)).c_str());
  } else if (name == "flag") {  // -12 with STATUS 2: the flag
    core::page().status = 2;
    call(-12);
    std::fprintf(stderr, "flag=%d\n", core::page().status);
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
  if (core::mem_segment_alloc(80) < 0) return 1;
  core::nreg_set(24, kControl);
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
