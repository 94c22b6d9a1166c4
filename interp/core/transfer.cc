/*
 * Moves the interpreter from one IL location to another. A transfer normalises its target with
 * trof_target and ends in seg_load or, for a negative program number, in the installed dispatcher;
 * subroutine calls first push a five-byte entry, which il_return pops. WHEN vectors hold a
 * location and the GOSUB level at which they were armed, and the page's ESC and CAN bytes decide
 * whether they are used. Native code runs IL through a nested il_run, whose entry carries a mark
 * that ends that loop on RETURN. Offsets count from code_start(), so the segment must be loaded
 * before an offset in it is synced.
 */
#include "interp/core/transfer.h"

#include <cstring>

#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/il_predecode.h"
#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/runtime.h"
#include "interp/core/syserr.h"
#include "interp/core/vurn_adapter.h"

namespace interp::core {

namespace {

// il_return masks this bit off, so only library numbers up to 127 survive a push.
constexpr std::uint8_t kNestedMark = 0x80;  // bit 7 of a return entry's LIB byte

// Code run from a buffer: one slot for each level of the GOSUB stack, the
// level of the run's return entry, so that runs inside runs keep their code.
// The bytes behind the code are illegal opcodes, as behind a cached segment.
SegSlot g_code_slots[kGosubEntries];
// The asserts below tie both numbers to the handler table: a renumbered opcode stops the build
// instead of breaking il_code_run.
constexpr std::uint8_t kReturnOpcode = 0x8E;
constexpr std::uint8_t kIllegalOpcode = 0xFE;
static_assert(kCoreHandlers[kReturnOpcode] == &op_return);
static_assert(kCoreHandlers[kIllegalOpcode] == &op_illegal && !kOpTable[kIllegalOpcode].legal);

WhenVector& vector_of(WhenKind kind) { return g_machine.when[static_cast<int>(kind)]; }

// Pushes a return entry for the current program at offset `resume`.
void gosub_push(int resume) {
  // Tested before the write, so a full stack stays as it was; il_code_run also relies on this to
  // keep its slot index in range.
  if (g_machine.gsp >= kGosubEntries) il_error(err::kGosubOverflow);
  std::uint8_t* e = g_machine.gosub[g_machine.gsp++];
  e[0] = page().pvol;
  e[1] = page().lib;
  e[2] = page().prog;
  e[3] = page().seg;
  // One byte, so the resume offset must lie in 0-255.
  e[4] = static_cast<std::uint8_t>(resume);
}

// Continues at the vector's location with the GOSUB stack cut back to the
// level at which it was armed; the vector is used up.
void take_vector(WhenVector& v) {
  // v refers to the live vector, whose volume is overwritten next; the copy keeps it for seg_load.
  const WhenVector taken = v;
  v.volume = -1;
  g_machine.gsp = taken.level;
  seg_load(taken.volume, taken.library, taken.program, taken.segment);
  sync_pc(code_start() + taken.offset);
}

// The kind byte of WHEN: 1 ESCAPE, 2 CANCEL, 3 ERROR.
WhenKind when_kind(int k) {
  switch (k) {
    case 1: return WhenKind::kEscape;
    case 2: return WhenKind::kCancel;
    case 3: return WhenKind::kError;
    default: il_error(err::kInvalidIlByte, "WHEN");
  }
}

void arm(WhenKind kind, int volume, int library, int program, int segment, int offset) {
  WhenVector& v = vector_of(kind);
  v.volume = volume;
  v.library = library;
  v.program = program;
  v.segment = segment;
  v.offset = offset;
  // il_return drops the vector once the stack falls below this level: armed at level 2 it goes
  // when a return leaves 1, while one armed at level 1 stays.
  v.level = g_machine.gsp;
  if (kind == WhenKind::kEscape) page().esc = 4;
  if (kind == WhenKind::kCancel) page().can = 4;
}

// ---- the reset-step registry ----

ResetHook g_reset_hooks[kResetSteps][kResetHooksPerStep] = {};

void run_reset_step(ResetStep step) {
  for (ResetHook hook : g_reset_hooks[static_cast<int>(step)])
    if (hook != nullptr) hook();
}

SysGosub g_sys_gosub = nullptr;

}  // namespace

void install_sys_gosub(SysGosub dispatch) { g_sys_gosub = dispatch; }

// A positive program in library 0 or 63 first becomes negative: 5 gives -251, low byte 5, hence
// library 0 of volume 0; 240 gives -16, low byte 240, hence library 63 with pvol kept. Program 0
// of these two libraries ends in 63; program 0 of another library passes unchanged.
void trof_target(int& pvol, int& lib, int& prog) {
  if (prog < 0) lib = 0;
  if (prog > 0 && (lib == 0 || lib == 63)) prog -= 256;
  if (prog > 0 || (prog == 0 && lib != 0 && lib != 63)) return;
  // % keeps the sign of the dividend, so 256 is added: -16 % 256 is -16, which becomes 240.
  const int low = ((prog % 256) + 256) % 256;
  lib = (low < 2 || (low >= 230 && low <= 246)) ? 63 : 0;
  if (lib == 0) pvol = 0;
}

void trof_goto(int prog) {
  int pvol = page().pvol, lib = page().lib;
  trof_target(pvol, lib, prog);
  if ((prog & 0xFF) == 0) {
    program_reset();
    // With ESC at 0 trof_escape skips its vector branch and, in a detached child, jumps to the
    // restart point before its own trof_goto(0), so the two do not recurse.
    if (is_detached_child()) {
      page().esc = 0;
      trof_escape();
    }
  }
  if (prog < 0)
    g_sys_gosub(pvol, lib, prog);
  else
    seg_load(pvol, lib, prog, 0);
}

// The offset is read before the transfer changes the location. For program 0 the reset inside
// trof_goto empties the stack, and the entry pushed here goes with it.
void trof_gosub(int prog) {
  gosub_push(il_pc_offset());
  trof_goto(prog);
}

// An operand byte equal to its own offset marks the long form, where offset and segment follow.
// With the operand at 10, a byte of 40 calls offset 40 and resumes at 11; a byte of 10 takes the
// target from the next two bytes and resumes at 13.
void il_local_gosub() {
  const std::uint8_t* operand = g_loop.pc;
  const int own = static_cast<int>(operand - code_start());
  const int target = operand[0];
  if (target != own) {
    sync_pc(operand + 1);
    gosub_push(own + 1);
    sync_pc(code_start() + target);
    return;
  }
  const int offset = operand[1];
  const int segment = operand[2];
  sync_pc(operand + 3);
  gosub_push(own + 3);
  seg_load(page().pvol, page().lib, page().prog, segment);
  sync_pc(code_start() + offset);
}

void il_return() {
  if (g_machine.gsp <= 0) il_error(err::kGosubUnderflow);
  const std::uint8_t* e = g_machine.gosub[--g_machine.gsp];
  const int pvol = e[0], lib = e[1] & 0x7F, prog = e[2], seg = e[3], resume = e[4];
  const bool nested = (e[1] & kNestedMark) != 0;
  // Vectors armed inside the subroutine now left.
  for (int k = 0; k < 3; ++k) {
    WhenVector& v = g_machine.when[k];
    // gsp is already the caller's level here, so a vector armed by the caller itself is kept.
    if (v.volume == -1 || v.level <= g_machine.gsp) continue;
    v.volume = -1;
    // An ESC or CAN of 4 without its vector would raise error 10 at the next key, so the byte is
    // cleared along with the vector.
    if (k == static_cast<int>(WhenKind::kEscape) && page().esc == 4) page().esc = 0;
    if (k == static_cast<int>(WhenKind::kCancel) && page().can == 4) page().can = 0;
  }
  seg_load(pvol, lib, prog, seg);
  sync_pc(code_start() + resume);
  if (nested) {
    g_loop.nested_return = true;
    set_attention(g_proc.stop);
  }
}

// Uses the same long form as il_local_gosub, measured from the byte after the kind; the short form
// keeps the current segment. Nothing is transferred: execution goes on behind the operand.
void il_whengo() {
  const std::uint8_t* at = g_loop.pc;
  sync_pc(at + 1);
  const WhenKind kind = when_kind(at[0]);
  const std::uint8_t* operand = at + 1;
  const int own = static_cast<int>(operand - code_start());
  int segment = page().seg, offset = operand[0];
  const std::uint8_t* next = operand + 1;
  if (offset == own) {
    offset = operand[1];
    segment = operand[2];
    next = operand + 3;
  }
  arm(kind, page().pvol, page().lib, page().prog, segment, offset);
  sync_pc(next);
}

void il_whenld() {
  const std::uint8_t* at = g_loop.pc;
  sync_pc(at + 1);
  const WhenKind kind = when_kind(at[0]);
  const auto p = static_cast<std::int32_t>(static_cast<std::uint64_t>(stack_pop()));
  // take_vector loads without trof_target, so the number is made positive here: -100 is armed as
  // program 156 of library 0.
  if (p < 0)
    arm(kind, page().pvol, 0, p + 256, 0, 0);
  else
    arm(kind, page().pvol, page().lib, p, 0, 0);
  sync_pc(at + 1);
}

void no_when_vector() { il_error(err::kNoWhenVector); }

// ESC is cleared on each path, so a vector serves one ESCAPE and the program must arm it again.
void trof_escape() {
  const int esc = page().esc;
  if (esc == 4) {
    page().esc = 0;
    WhenVector& v = vector_of(WhenKind::kEscape);
    if (v.volume == -1) no_when_vector();
    take_vector(v);
    return;
  }
  if (esc != 0) page().esc = 0;
  if (is_detached_child() || g_settings.has_program_name) {
    set_attention(g_proc.stop);
    restart_longjmp(1);
  }
  trof_goto(0);
  restart_longjmp(1);
}

void trof_cancel() {
  const int can = page().can;
  // With CAN at 1 the program runs on where it is and learns of the CANCEL from status alone; the
  // last path below restarts the current program at segment 0.
  if (can == 1) {
    page().status = 1;
    return;
  }
  if (can == 4) {
    page().can = 0;
    WhenVector& v = vector_of(WhenKind::kCancel);
    if (v.volume == -1) no_when_vector();
    take_vector(v);
    return;
  }
  if (can != 0) page().can = 0;
  page().status = 1;
  seg_load(page().pvol, page().lib, page().prog, 0);
}

int il_nested_call(int prog) {
  const int entry = g_machine.gsp;
  trof_gosub(prog);
  // A routine that returned at once has popped the entry already.
  if (g_machine.gsp > entry) g_machine.gosub[entry][1] |= kNestedMark;
  return il_run();
}

int il_code_run(std::span<const std::uint8_t> code) {
  // One byte must stay free for the RETURN put behind the code.
  if (code.size() >= static_cast<std::size_t>(kSegmentBytes)) il_error(err::kBufferOverflow);
  const int entry = g_machine.gsp;
  const int resume = il_pc_offset();
  const int pvol = page().pvol, lib = page().lib, prog = page().prog, seg = page().seg;
  gosub_push(resume);
  g_machine.gosub[entry][1] |= kNestedMark;
  SegSlot& s = g_code_slots[entry];
  std::memset(s.code, kIllegalOpcode, sizeof s.code);
  std::memcpy(s.code, code.data(), code.size());
  s.code[code.size()] = kReturnOpcode;
  predecode(s.code, s.pre, kPreEntries, kSegmentBytes);
  s.use = 0;
  s.volume = pvol;
  s.library = lib;
  s.program = prog;
  s.segment = seg;
  // Marks the slot as buffer code and keeps the caller's offset, since offsets inside the buffer
  // mean nothing in the caller's segment.
  s.code_run = true;
  s.origin = resume;
  g_loop.current = &s;
  g_loop.pc = s.code;
  const int r = il_run();
  // A stop request ended the loop inside the code: its entry is still there.
  if (g_machine.gsp > entry) {
    g_machine.gsp = entry;
    seg_load(pvol, lib, prog, seg);
    sync_pc(code_start() + resume);
  }
  return r;
}

// ---- program reset ----

bool program_reset_hook(ResetStep step, ResetHook hook) {
  if (hook == nullptr) return false;
  ResetHook* slots = g_reset_hooks[static_cast<int>(step)];
  for (int i = 0; i < kResetHooksPerStep; ++i)
    if (slots[i] == hook) return true;
  // Unhooking closes gaps, so the first free slot lies behind the hooks already added and the
  // order of adding is kept.
  for (int i = 0; i < kResetHooksPerStep; ++i) {
    if (slots[i] == nullptr) {
      slots[i] = hook;
      return true;
    }
  }
  return false;
}

bool program_reset_unhook(ResetStep step, ResetHook hook) {
  ResetHook* slots = g_reset_hooks[static_cast<int>(step)];
  for (int i = 0; i < kResetHooksPerStep; ++i) {
    if (slots[i] != hook) continue;
    // Keep the order of the others: later hooks move up.
    for (int j = i; j + 1 < kResetHooksPerStep; ++j) slots[j] = slots[j + 1];
    slots[kResetHooksPerStep - 1] = nullptr;
    return true;
  }
  return false;
}

void program_reset() {
  page().privg = 0;
  g_proc.option_word = g_proc.option_word_start;
  run_reset_step(ResetStep::kDevices);
  run_reset_step(ResetStep::kModes);
  // Cleared together with CAN and ESC below, as a 4 left there would point to a vector that is
  // gone.
  for (WhenVector& v : g_machine.when) v.volume = -1;
  page().can = 0;
  page().esc = 0;
  run_reset_step(ResetStep::kLocks);
  stack_clear();
  g_machine.gsp = 0;
  run_reset_step(ResetStep::kData);
  g_lock_release();
  run_reset_step(ResetStep::kAreas);
  if (g_proc.logged_on) vurn_reset_channels();
  if (!is_detached_child()) run_reset_step(ResetStep::kTerminal);
}

}  // namespace interp::core
