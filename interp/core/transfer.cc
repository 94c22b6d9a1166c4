#include "interp/core/transfer.h"

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/service_seam.h"
#include "interp/core/syserr.h"

namespace interp::core {

namespace {

// The system routines that have a native body (the negated program numbers).
constexpr int kNativeRoutines[] = {2,  4,  6,  7,  8,  28,  30,  31,  32,  34,  35,  39,
                                   58, 60, 61, 62, 63, 70,  76,  93,  94,  95,  96,  115,
                                   138, 188, 192, 200, 236, 237, 240, 245, 246, 248, 253};

bool has_native_routine(int k) {
  for (int r : kNativeRoutines)
    if (r == k) return true;
  return false;
}

}  // namespace

void trof_target(int& pvol, int& lib, int& prog) {
  if (prog < 0) lib = 0;
  if (prog > 0 && (lib == 0 || lib == 63)) prog -= 256;
  if (prog > 0 || (prog == 0 && lib != 0 && lib != 63)) return;
  const int low = ((prog % 256) + 256) % 256;
  lib = (low < 2 || (low >= 230 && low <= 246)) ? 63 : 0;
  if (lib == 0) pvol = 0;
}

void trof_goto(int prog) {
  int pvol = page().pvol, lib = page().lib;
  trof_target(pvol, lib, prog);
  if ((prog & 0xFF) == 0) {
    program_reset();
    if (is_detached_child()) {
      page().esc = 0;
      trof_escape();
    }
  }
  if (prog < 0)
    sys_gosub(pvol, lib, prog);
  else
    seg_load(pvol, lib, prog, 0);
}

void sys_gosub(int pvol, int lib, int n) {
  const int k = -n;
  if (k > 253 || !has_native_routine(k)) {
    seg_load(pvol, lib, n + 256, 0);
    return;
  }
  if (!sys_routine_run(k)) il_error(err::kIllegalInstruction, 0x8D);
}

void no_when_vector() { il_error(err::kNoWhenVector); }

static void take_vector(WhenVector& v) {
  page().pvol = static_cast<std::uint8_t>(v.volume);
  page().lib = static_cast<std::uint8_t>(v.library);
  page().prog = static_cast<std::uint8_t>(v.program);
  page().seg = static_cast<std::uint8_t>(v.segment);
  g_machine.gsp = v.level;
  const int offset = v.offset;
  v.volume = -1;
  seg_load(page().pvol, page().lib, page().prog, page().seg);
  sync_pc(code_start() + offset);
}

void trof_escape() {
  const int esc = page().esc;
  if (esc == 4) {
    page().esc = 0;
    WhenVector& v = g_machine.when[static_cast<int>(WhenKind::kEscape)];
    if (v.volume == -1) no_when_vector();
    take_vector(v);
    return;
  }
  if (esc != 0) page().esc = 0;
  if (is_detached_child() || g_settings.has_program_name) {
    g_proc.stop = 1;
    restart_longjmp(1);
  }
  trof_goto(0);
  restart_longjmp(1);
}

void program_reset() {
  page().privg = 0;
  g_proc.option_word = g_proc.option_word_start;
  for (WhenVector& v : g_machine.when) v.volume = -1;
  page().can = 0;
  page().esc = 0;
  stack_clear();
  g_machine.gsp = 0;
  program_reset_services();
}

}  // namespace interp::core
