// Fixture for in-process tests of interpreter parts that call the file
// access library: a logged-on process whose "/SYSVOL" (volume 0) holds what
// the test lays out, a fresh machine as start-up leaves it (no file open,
// no text file area), and IL bodies assembled and run as program 1 of
// library 5 until ESC or a run-time error, whose report lands in the
// sandbox's error log. Runs share the machine: what one leaves (open files,
// registers) the next sees.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>

#include "interp/core/file_statements.h"
#include "interp/core/read_cache.h"
#include "interp/core/il_loop.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/text_channels.h"
#include "interp/core/transfer.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/chan_fixture.h"
#include "tools/ilasm/ilasm.h"
#include "vurn/l_vurnif.h"

namespace testsupport {

class MachineTreeTest : public SysvolTreeTest {
 protected:
  void SetUp() override {
    using namespace interp::core;
    SysvolTreeTest::SetUp();
    errlog_ = sandbox_.kwe() + "/log/kwe_errlog";
    ::setenv("KWE_ERRLOG", errlog_.c_str(), 1);
    c_strmode = 1;
    g_proc = ProcessState{};
    g_proc.root = sandbox_.kwe();
    g_proc.stage = 0;
    g_proc.login_name = "tester";
    g_proc.logged_on = true;
    g_settings = StartSettings{};
    spinetest::reset_process_state();
    g_settings.server_mode = true;
    g_settings.has_program_name = true;  // ESC or an error ends the run
    spinetest::g_segments.clear();
    ASSERT_TRUE(machine_alloc());
    ASSERT_TRUE(seg_cache_alloc());
    set_segment_loader(&spinetest::memory_loader);
    init_work_areas();
    for (WhenVector& v : g_machine.when) v.volume = -1;
    g_machine.sp = 0;
    g_machine.gsp = 0;
    for (int f = 0; f < kOpenFiles; ++f) open_file_entry(f).set_free();
    page().tfa = kTfaNone;
    start_reset_volume_handles();
    start_reset_data_state();
  }
  void TearDown() override {
    using namespace interp::core;
    read_cache_drop();
    g_restart_set = 0;
    seg_cache_free();
    machine_free();
    c_strmode = 0;
    SysvolTreeTest::TearDown();
  }

  // Runs the body (ESC appended) as program 1 of library 5.
  void run(const std::string& body) { run_program(".library T 5\n.program 1\n" + body + "        ESC\n"); }
  // Runs program 1 of library 5 of the assembler text.
  void run_program(const std::string& text) {
    using namespace interp::core;
    ilasm::Assembly a = ilasm::assemble(text);
    ASSERT_TRUE(a.ok()) << a.error;
    for (const auto& l : a.libraries)
      for (const auto& p : l.programs)
        for (std::size_t s = 0; s < p.segments.size(); ++s)
          spinetest::g_segments[{0, 5, p.number, static_cast<int>(s)}] = p.segments[s];
    // The same program number holds new code: a fresh segment cache.
    g_machine.sp = 0;
    seg_cache_free();
    ASSERT_TRUE(seg_cache_alloc());
    if (sigsetjmp(g_restart_point, 1) != 0) {
      g_restart_set = 0;
      g_proc.stop = 0;
      return;
    }
    g_restart_set = 1;
    seg_load(0, 5, 1, 0);
    g_restart_set = 0;
    il_run_restartable();
  }

  std::string log() const { return read_file(errlog_); }
  // The message of the last report ("" when none).
  std::string last_error() const {
    const std::string text = log();
    const std::string tag = "KWE SYSTEM ERROR: ";
    const std::size_t at = text.rfind(tag);
    if (at == std::string::npos) return "";
    return text.substr(at + tag.size(), text.find('\n', at) - at - tag.size());
  }

  std::string errlog_;
};

// IL lines: GOSUB to system routine -n.
inline std::string gosub(int n) { return "        FIELD 2 #" + std::to_string(-n) + "\n        GOSUB\n"; }
// Opens data file `name` of VOL as file n (an error ends the run).
inline std::string open_data(const std::string& name, int n) {
  return "        STR= KEY \"" + name + "\"\n        " + std::to_string(n) +
         "\n        OPENDCOM OPEN DATA ON 0 failed" + std::to_string(n) + "\n        GO TO opened" + std::to_string(n) +
         "\nfailed" + std::to_string(n) + ": TRAP\nopened" + std::to_string(n) + ": NOP\n";
}

}  // namespace testsupport
