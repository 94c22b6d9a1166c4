// Fixture for in-process tests of the interpreter core: a sandbox whose error
// log receives the reports, a fresh machine, a segment cache fed from
// assembled programs, and a helper that runs code under the restart point so
// that a mode-0 error ends the run instead of the test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "interp/core/children.h"
#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/term_port.h"
#include "interp/core/usernum_client.h"
#include "interp/term/output.h"
#include "interp/term/term_state.h"
#include "interp/data/usernum_client.h"
#include "tools/ilasm/ilasm.h"
#include "tests/support/sandbox.h"

namespace spinetest {

using SegKey = std::tuple<int, int, int, int>;  // volume, library, program, segment

// Segments the in-memory loader serves, and how often each was loaded.
inline std::map<SegKey, std::array<std::uint8_t, 256>> g_segments;
inline std::map<SegKey, int> g_loads;

inline bool memory_loader(int pvol, int lib, int prog, int seg, std::uint8_t* code) {
  const SegKey key{pvol, lib, prog, seg};
  ++g_loads[key];
  auto it = g_segments.find(key);
  if (it == g_segments.end()) return false;
  std::copy(it->second.begin(), it->second.end(), code);
  return true;
}

// What the interpreter keeps for the whole process, back as a new process
// has it: the machine (its registers and user numbers outside the
// partition), the terminal's state (a STAY left set drops the next field's
// tab), its type-ahead and output not yet written, the flags that signal handlers and other parts set for the IL
// loop to act on at its next instruction (one a test left set, the monitor
// asked for or a broadcast pending, would be taken up by the next test's
// program), the server's user table, which a run-time error raised while
// it was attached leaves attached (the next test's server makes a new one),
// and the user-number client's settings, which the first request of a test
// fills in (with them, a request that finds no server is run-time error
// 52).
inline void reset_process_state() {
  using namespace interp::core;
  machine_free();
  g_machine = Machine{};
  interp::term::g_term = interp::term::TermState{};
  interp::term::screen_out_buffer.fill = 0;
  term_clear_typeahead();
  g_attention = 0;
  g_ilmon_loaded = 0;
  g_broadcast_pending = 0;
  g_stop_key_pending = 0;
  g_child_ended = 0;
  greg_detach();
  while (usernum_usertable_base() != nullptr) usernum_usertable_detach();
  usernum_process() = usernum_process_settings{};
}

class SpineTest : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    using namespace interp::core;
    errlog_ = sandbox_.kwe() + "/log/kwe_errlog";
    ::setenv("KWE_ERRLOG", errlog_.c_str(), 1);
    ::unsetenv("KWE_MAILTO");
    g_proc = ProcessState{};
    g_proc.root = sandbox_.kwe();
    g_proc.stage = 0;
    g_proc.login_name = "tester";
    g_settings = StartSettings{};
    g_settings.server_mode = true;        // no report waits for a key
    g_settings.has_program_name = true;   // a mode-0 error ends the run
    reset_process_state();
    g_segments.clear();
    g_loads.clear();
    ASSERT_TRUE(machine_alloc());
    ASSERT_TRUE(seg_cache_alloc());
    set_segment_loader(&memory_loader);
    init_work_areas();
    for (WhenVector& v : g_machine.when) v.volume = -1;
    g_machine.sp = 0;
    g_machine.gsp = 0;
  }

  void TearDown() override {
    interp::core::g_restart_set = 0;
    interp::core::seg_cache_free();
    interp::core::machine_free();
  }

  // Assembles text and serves its programs on volume pvol.
  void load(const std::string& text, int pvol = 0, int lib = 5) {
    ilasm::Assembly a = ilasm::assemble(text);
    ASSERT_TRUE(a.ok()) << a.error;
    for (const auto& l : a.libraries) {
      const int number = l.number >= 0 ? l.number : lib;
      for (const auto& p : l.programs)
        for (std::size_t s = 0; s < p.segments.size(); ++s)
          g_segments[{pvol, number, p.number, static_cast<int>(s)}] = p.segments[s];
    }
  }

  // Runs fn under the restart point; false when a mode-0 error ended it.
  template <typename Fn>
  bool guarded(Fn fn) {
    using namespace interp::core;
    if (sigsetjmp(g_restart_point, 1) != 0) {
      g_restart_set = 0;
      g_proc.stop = 0;
      return false;
    }
    g_restart_set = 1;
    fn();
    g_restart_set = 0;
    return true;
  }

  // Runs fn under the restart point: the text of the error it raised, "" when
  // none.
  template <typename Fn>
  std::string error_of(Fn fn) {
    const std::size_t before = log().size();
    guarded(fn);
    return log().size() == before ? "" : last_error();
  }

  // Starts program prog and runs until it stops (end of a -P run or error).
  void run(int pvol, int lib, int prog) {
    using namespace interp::core;
    if (!guarded([&] { seg_load(pvol, lib, prog, 0); })) return;
    il_run_restartable();
  }

  std::string log() const { return testsupport::read_file(errlog_); }

  // The message of the last report in the log ("" when none).
  std::string last_error() const {
    const std::string text = log();
    const std::string tag = "KWE SYSTEM ERROR: ";
    const std::size_t at = text.rfind(tag);
    if (at == std::string::npos) return "";
    const std::size_t end = text.find('\n', at);
    return text.substr(at + tag.size(), end - at - tag.size());
  }

  // The location line of the last report.
  std::string last_location() const {
    const std::string text = log();
    const std::size_t at = text.rfind("PVOL ");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
  }

  std::string errlog_;
};

}  // namespace spinetest
