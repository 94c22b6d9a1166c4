#include "interp/core/il_loop.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/children.h"
#include "interp/core/int64.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/opcodes.h"
#include "interp/core/runtime.h"
#include "interp/core/shutdown.h"
#include "interp/core/syserr.h"
#include "interp/core/vurn_adapter.h"

namespace interp::core {

LoopState g_loop;

// The flags the loop services at its attention point (monitor_hooks.h).
volatile std::sig_atomic_t g_ilmon_loaded = 0;
volatile std::sig_atomic_t g_broadcast_pending = 0;
bool g_monitor_attached = false;

int il_pc_offset() {
  if (g_loop.current == nullptr || g_loop.pc == nullptr) return 0;
  if (g_loop.current->code_run) return g_loop.current->origin;
  return static_cast<int>(g_loop.pc - g_loop.current->code);
}

namespace {

// Ends a loop: syncs what it left and says which stop it was (see il_run).
int loop_end() {
  const bool nested = g_loop.nested_return;
  g_loop.nested_return = false;
  // Cleared first: a request arriving now sets both flags again and is seen.
  g_proc.stop = 0;
  if (g_proc.shutdown_pending != 0) {
    set_attention(g_proc.stop);
    return 1;
  }
  return nested ? 0 : 1;
}

// The flags the attention word stands for.
bool attention_flags_set() {
  return (g_proc.stop | g_stop_key_pending | g_child_ended | g_ilmon_loaded | g_broadcast_pending) != 0;
}

// A loop starts with the word raised for whatever flag is set: an error or
// an ESCAPE may have left the last attention point before it raised the word
// again.
void attention_start() {
  if (attention_flags_set()) g_attention = 1;
}

// The attention point: the word cleared first (a flag set from here on
// raises it again), then, unless a stop is asked for, the stop key's second
// key read, ended children reaped, the monitor's step and the broadcast
// texts; the word raised again while a flag stays set (the monitor loaded,
// texts that wait for an idle terminal, the stop).
void attention_service() {
  g_attention = 0;
  if (g_proc.stop == 0) {
    if (g_stop_key_pending != 0) stop_key_service();
    if (g_child_ended != 0) reap_children();
    if (g_ilmon_loaded != 0) ilmon_step_hook();
    if (g_broadcast_pending != 0) ev_show_pending();
  }
  attention_start();
}

// The reference form: one handler call per instruction from the table, with
// the attention word tested before each.
int il_run_table() {
  const std::uint8_t* pc = g_loop.pc;
  attention_start();
  for (;;) {
    if (g_attention != 0) [[unlikely]] {
      sync_pc(pc);
      attention_service();
      pc = g_loop.pc;
      if (g_proc.stop != 0) break;
    }
    // An error raised inside the handler reports a location in this
    // instruction even before the handler syncs.
    g_loop.pc = pc + 1;
    pc = kHandlers[*pc](pc + 1);
  }
  sync_pc(pc);
  return loop_end();
}

#if defined(__GNUC__)

// INIT b: the page whose start a valid slot byte b is set to, 0 for any
// other b (which the handler reports).
constexpr std::array<std::uint8_t, 256> kInitPage = [] {
  std::array<std::uint8_t, 256> t{};
  for (const BufferInfo& b : kBufferInfo) t[b.init_slot] = t[b.cur_slot] = b.page;
  return t;
}();

// Raises a stack error of the instruction whose opcode is at op: the
// location is the byte after the opcode, as for a handler of the table.
[[noreturn]] void stack_error(const std::uint8_t* op, int sp, int error) {
  g_loop.pc = op + 1;
  g_machine.sp = sp;
  il_error(error);
}

// The fast form. The program counter, the stack pointer, the current
// segment's code and pre-decoded form and the partition are held in locals;
// the hot opcodes (pushes, stores, + and -, the IFs, GO TO and INIT of a
// pointer) and the fused sequences run here, everything else through its
// handler in the table.
//
// Cached state and when it is written back:
//   - before a handler of the table is called, g_loop.pc is the byte after
//     the opcode and g_machine.sp the stack pointer (what the reference loop
//     gives every handler); after it, all locals are loaded again, since a
//     handler may transfer control, load a segment or move the partition;
//   - before an inline opcode raises an error, the same (stack_error);
//   - at the attention point and at the end, g_loop.pc and g_machine.sp.
// Nothing else reads them while the loop runs: signal handlers only set
// flags.
//
// The attention word (stop, monitor, broadcast, stop key, child ended) is
// tested before every dispatch, so a stop or a signal request is taken
// between two instructions or two fused sequences; with the monitor loaded
// every instruction runs alone through its handler, as the monitor must see
// each.
//
// Every handler keeps its own test of the word and its own indirect jump:
// merged by GCC into one shared tail, the dispatch would cost a taken branch
// more and leave one jump to predict for all handlers (bench/il_loop_bench
// runs markedly slower then).
#if defined(__clang__)
#define IL_OWN_DISPATCH
#else
#define IL_OWN_DISPATCH [[gnu::optimize("no-crossjumping")]]
#endif
IL_OWN_DISPATCH int il_run_fast() {
  static const void* labels[kFuseEnd];
  static bool labels_set = false;
  if (!labels_set) {
    for (const void*& l : labels) l = &&op_table;
    for (int op = 0x00; op <= 0x3F; ++op) labels[op] = &&op_literal;
    for (int op = 0x40; op <= 0x59; ++op) labels[op] = &&op_push_n;
    for (int op = 0x60; op <= 0x79; ++op) labels[op] = &&op_store_n;
    labels[0x92] = &&op_add;
    labels[0x93] = &&op_sub;
    labels[0x98] = &&op_if_eq;
    labels[0x99] = &&op_if_ne;
    labels[0x9A] = &&op_if_gt;
    labels[0x9B] = &&op_if_le;
    labels[0x9E] = &&op_if_lt;
    labels[0x9F] = &&op_if_ge;
    labels[0x9C] = &&op_goto;
    labels[0xB7] = &&op_init;
    labels[kFuseAddStoreNN] = &&fuse_add_store_nn;
    labels[kFuseAddStoreNL] = &&fuse_add_store_nl;
    labels[kFuseSubStoreNN] = &&fuse_sub_store_nn;
    labels[kFuseSubStoreNL] = &&fuse_sub_store_nl;
    labels[kFuseAddNN] = &&fuse_add_nn;
    labels[kFuseAddNL] = &&fuse_add_nl;
    labels[kFuseSubNN] = &&fuse_sub_nn;
    labels[kFuseSubNL] = &&fuse_sub_nl;
    labels[kFuseStoreN] = &&fuse_store_n;
    labels[kFuseStoreL] = &&fuse_store_l;
    labels[kFuseIfEqNN] = &&fuse_if_eq_nn;
    labels[kFuseIfEqNL] = &&fuse_if_eq_nl;
    labels[kFuseIfNeNN] = &&fuse_if_ne_nn;
    labels[kFuseIfNeNL] = &&fuse_if_ne_nl;
    labels[kFuseIfGtNN] = &&fuse_if_gt_nn;
    labels[kFuseIfGtNL] = &&fuse_if_gt_nl;
    labels[kFuseIfLeNN] = &&fuse_if_le_nn;
    labels[kFuseIfLeNL] = &&fuse_if_le_nl;
    labels[kFuseIfLtNN] = &&fuse_if_lt_nn;
    labels[kFuseIfLtNL] = &&fuse_if_lt_nl;
    labels[kFuseIfGeNN] = &&fuse_if_ge_nn;
    labels[kFuseIfGeNL] = &&fuse_if_ge_nl;
    labels[kFuseStepIfEqN] = &&fuse_step_if_eq_n;
    labels[kFuseStepIfEqL] = &&fuse_step_if_eq_l;
    labels[kFuseStepIfNeN] = &&fuse_step_if_ne_n;
    labels[kFuseStepIfNeL] = &&fuse_step_if_ne_l;
    labels[kFuseStepIfGtN] = &&fuse_step_if_gt_n;
    labels[kFuseStepIfGtL] = &&fuse_step_if_gt_l;
    labels[kFuseStepIfLeN] = &&fuse_step_if_le_n;
    labels[kFuseStepIfLeL] = &&fuse_step_if_le_l;
    labels[kFuseStepIfLtN] = &&fuse_step_if_lt_n;
    labels[kFuseStepIfLtL] = &&fuse_step_if_lt_l;
    labels[kFuseStepIfGeN] = &&fuse_step_if_ge_n;
    labels[kFuseStepIfGeL] = &&fuse_step_if_ge_l;
    labels_set = true;
  }

  const std::uint8_t* pc;
  const std::uint8_t* code;
  const PreOp* pre;
  std::uint8_t* partition;
  std::int64_t* n;               // N0-N25 in the partition
  std::uint8_t* no_range_check;  // its byte 112
  std::int64_t* const stack = g_machine.stack;
  int sp;

#define IL_LOAD()                                   \
  do {                                              \
    pc = g_loop.pc;                                 \
    code = g_loop.current->code;                    \
    pre = g_loop.current->pre;                      \
    partition = g_machine.part;                     \
    n = page().n;                                   \
    no_range_check = &page().no_range_check;        \
    sp = g_machine.sp;                              \
  } while (0)
#define IL_SAVE()         \
  do {                    \
    g_loop.pc = pc;       \
    g_machine.sp = sp;    \
  } while (0)
#define IL_ATTENTION() (g_attention != 0)
#define IL_NEXT()                                          \
  do {                                                     \
    if (IL_ATTENTION()) [[unlikely]]                       \
      goto attention;                                      \
    goto* labels[pre[pc - code].op];                       \
  } while (0)
// The first instruction of a fused sequence whose conditions fail.
#define IL_ALONE() goto* labels[*pc]

  attention_start();
  IL_LOAD();
  if (static_cast<std::size_t>(pc - code) >= kPreEntries) goto attention;
  IL_NEXT();

attention:
  IL_SAVE();
  attention_service();
  IL_LOAD();
  if (g_proc.stop != 0) goto done;
  // Outside the pre-decoded form (only a handler or the monitor can put the
  // program counter there) the table runs the instruction, as it would.
  if (g_ilmon_loaded != 0 || static_cast<std::size_t>(pc - code) >= kPreEntries) goto op_table;
  goto* labels[pre[pc - code].op];

op_table:
  g_loop.pc = pc + 1;
  g_machine.sp = sp;
  pc = kHandlers[*pc](pc + 1);
  g_loop.pc = pc;
  IL_LOAD();
  if (static_cast<std::size_t>(pc - code) >= kPreEntries) [[unlikely]] {
    if (IL_ATTENTION()) goto attention;
    goto op_table;
  }
  IL_NEXT();

op_literal:
  if (sp >= kStackCells) [[unlikely]]
    stack_error(pc, sp, err::kStackOverflow);
  stack[sp++] = *pc++;
  IL_NEXT();

op_push_n:
  if (sp >= kStackCells) [[unlikely]]
    stack_error(pc, sp, err::kStackOverflow);
  stack[sp++] = n[*pc++ - 0x40];
  IL_NEXT();

op_store_n:
  if (sp <= 0) [[unlikely]]
    stack_error(pc, sp, err::kStackUnderflow);
  n[*pc++ - 0x60] = stack[--sp];
  *no_range_check = 0;
  IL_NEXT();

op_add:
  if (sp < 2) [[unlikely]]
    stack_error(pc, sp, err::kStackUnderflow);
  --sp;
  stack[sp - 1] = int64_add(stack[sp - 1], stack[sp]);
  ++pc;
  IL_NEXT();

op_sub:
  if (sp < 2) [[unlikely]]
    stack_error(pc, sp, err::kStackUnderflow);
  --sp;
  stack[sp - 1] = int64_sub(stack[sp - 1], stack[sp]);
  ++pc;
  IL_NEXT();

// IF: b is popped, then a; the long form of the operand goes through the
// table. Two pops from fewer than two cells leave the stack empty.
#define IL_IF(label, rel)                                          \
  label : {                                                        \
    const std::uint8_t t = pc[1];                                  \
    if (t == pc + 1 - code) [[unlikely]]                           \
      goto op_table;                                               \
    if (sp < 2) [[unlikely]]                                       \
      stack_error(pc, 0, err::kStackUnderflow);                    \
    const std::int64_t b = stack[sp - 1], a = stack[sp - 2];       \
    sp -= 2;                                                       \
    *no_range_check = 0;                                     \
    pc = (a rel b) ? code + t : pc + 2;                            \
    IL_NEXT();                                                     \
  }
  IL_IF(op_if_eq, ==)
  IL_IF(op_if_ne, !=)
  IL_IF(op_if_gt, >)
  IL_IF(op_if_le, <=)
  IL_IF(op_if_lt, <)
  IL_IF(op_if_ge, >=)
#undef IL_IF

op_goto: {
  const std::uint8_t t = pc[1];
  if (t == pc + 1 - code) [[unlikely]]
    goto op_table;
  *no_range_check = 0;
  pc = code + t;
  IL_NEXT();
}

// INIT of a valid slot: the slot := the start of its buffer's page.
op_init: {
  const std::uint8_t slot = pc[1];
  if (kInitPage[slot] == 0) [[unlikely]]
    goto op_table;
  partition[slot] = 0;
  partition[slot + 1] = kInitPage[slot];
  pc += 2;
  IL_NEXT();
}

// Fused sequences; e is the entry of the sequence's first byte.
#define IL_SRC_N(e) n[(e).b]
#define IL_SRC_L(e) static_cast<std::int64_t>((e).b)
#define IL_FUSE_ARITH_STORE(label, fn, src)                        \
  label : {                                                        \
    const PreOp& e = pre[pc - code];                               \
    if (sp > kStackCells - 2) [[unlikely]]                         \
      IL_ALONE();                                                  \
    n[e.dst] = fn(n[e.a], src(e));                                 \
    *no_range_check = 0;                                     \
    pc += 4;                                                       \
    IL_NEXT();                                                     \
  }
  IL_FUSE_ARITH_STORE(fuse_add_store_nn, int64_add, IL_SRC_N)
  IL_FUSE_ARITH_STORE(fuse_add_store_nl, int64_add, IL_SRC_L)
  IL_FUSE_ARITH_STORE(fuse_sub_store_nn, int64_sub, IL_SRC_N)
  IL_FUSE_ARITH_STORE(fuse_sub_store_nl, int64_sub, IL_SRC_L)
#undef IL_FUSE_ARITH_STORE

#define IL_FUSE_ARITH(label, fn, src)                              \
  label : {                                                        \
    const PreOp& e = pre[pc - code];                               \
    if (sp > kStackCells - 2) [[unlikely]]                         \
      IL_ALONE();                                                  \
    stack[sp++] = fn(n[e.a], src(e));                              \
    pc += 3;                                                       \
    IL_NEXT();                                                     \
  }
  IL_FUSE_ARITH(fuse_add_nn, int64_add, IL_SRC_N)
  IL_FUSE_ARITH(fuse_add_nl, int64_add, IL_SRC_L)
  IL_FUSE_ARITH(fuse_sub_nn, int64_sub, IL_SRC_N)
  IL_FUSE_ARITH(fuse_sub_nl, int64_sub, IL_SRC_L)
#undef IL_FUSE_ARITH

#define IL_FUSE_STORE(label, src)                                  \
  label : {                                                        \
    const PreOp& e = pre[pc - code];                               \
    if (sp > kStackCells - 1) [[unlikely]]                         \
      IL_ALONE();                                                  \
    n[e.dst] = src(e);                                             \
    *no_range_check = 0;                                     \
    pc += 2;                                                       \
    IL_NEXT();                                                     \
  }
  IL_FUSE_STORE(fuse_store_n, IL_SRC_N)
  IL_FUSE_STORE(fuse_store_l, IL_SRC_L)
#undef IL_FUSE_STORE

#define IL_FUSE_IF(label, rel, src)                                \
  label : {                                                        \
    const PreOp& e = pre[pc - code];                               \
    if (sp > kStackCells - 2) [[unlikely]]                         \
      IL_ALONE();                                                  \
    *no_range_check = 0;                                     \
    pc = (n[e.a] rel src(e)) ? code + e.target : pc + 4;           \
    IL_NEXT();                                                     \
  }
  IL_FUSE_IF(fuse_if_eq_nn, ==, IL_SRC_N)
  IL_FUSE_IF(fuse_if_eq_nl, ==, IL_SRC_L)
  IL_FUSE_IF(fuse_if_ne_nn, !=, IL_SRC_N)
  IL_FUSE_IF(fuse_if_ne_nl, !=, IL_SRC_L)
  IL_FUSE_IF(fuse_if_gt_nn, >, IL_SRC_N)
  IL_FUSE_IF(fuse_if_gt_nl, >, IL_SRC_L)
  IL_FUSE_IF(fuse_if_le_nn, <=, IL_SRC_N)
  IL_FUSE_IF(fuse_if_le_nl, <=, IL_SRC_L)
  IL_FUSE_IF(fuse_if_lt_nn, <, IL_SRC_N)
  IL_FUSE_IF(fuse_if_lt_nl, <, IL_SRC_L)
  IL_FUSE_IF(fuse_if_ge_nn, >=, IL_SRC_N)
  IL_FUSE_IF(fuse_if_ge_nl, >=, IL_SRC_L)
#undef IL_FUSE_IF

// The counting step: the sum stored, then compared with Nc or Lc (read
// after the store, which may be the same register). Its stack conditions
// are those of the two fused entries it replaces. A step that counts a
// register (Nd := Nd +/- Lb), compares it with a literal or another
// register and branches back to itself is a whole loop: it repeats here,
// the attention word tested before every repetition as before every
// dispatch. Nothing else writes the registers meanwhile (signal handlers
// only raise flags), so the count is kept in a register and stored when
// the loop ends or the attention point runs.
#define IL_CMP_N(e) n[(e).c]
#define IL_CMP_L(e) static_cast<std::int64_t>((e).c)
#define IL_FUSE_STEP_IF(label, rel, cmp, reg)                                     \
  label : {                                                                     \
    const PreOp& e = pre[pc - code];                                            \
    if (sp > kStackCells - 2) [[unlikely]]                                      \
      IL_ALONE();                                                               \
    const std::int64_t step = static_cast<std::int8_t>(e.b);                    \
    std::int64_t* const counter = &n[e.dst];                                    \
    *no_range_check = 0;                                                        \
    if (e.a == e.dst && code + e.target == pc && !((reg) && e.c == e.dst)) {     \
      const std::int64_t limit = cmp(e);                                        \
      std::int64_t v = *counter;                                                \
      for (;;) {                                                                \
        v = int64_add(v, step);                                                 \
        if (!(v rel limit)) break;                                              \
        if (IL_ATTENTION()) [[unlikely]] {                                      \
          *counter = v;                                                         \
          goto attention;                                                       \
        }                                                                       \
      }                                                                         \
      *counter = v;                                                             \
      pc += 8;                                                                  \
      IL_NEXT();                                                                \
    }                                                                           \
    const std::int64_t v = int64_add(n[e.a], step);                             \
    *counter = v;                                                               \
    pc = (v rel cmp(e)) ? code + e.target : pc + 8;                             \
    IL_NEXT();                                                                  \
  }
  IL_FUSE_STEP_IF(fuse_step_if_eq_n, ==, IL_CMP_N, true)
  IL_FUSE_STEP_IF(fuse_step_if_eq_l, ==, IL_CMP_L, false)
  IL_FUSE_STEP_IF(fuse_step_if_ne_n, !=, IL_CMP_N, true)
  IL_FUSE_STEP_IF(fuse_step_if_ne_l, !=, IL_CMP_L, false)
  IL_FUSE_STEP_IF(fuse_step_if_gt_n, >, IL_CMP_N, true)
  IL_FUSE_STEP_IF(fuse_step_if_gt_l, >, IL_CMP_L, false)
  IL_FUSE_STEP_IF(fuse_step_if_le_n, <=, IL_CMP_N, true)
  IL_FUSE_STEP_IF(fuse_step_if_le_l, <=, IL_CMP_L, false)
  IL_FUSE_STEP_IF(fuse_step_if_lt_n, <, IL_CMP_N, true)
  IL_FUSE_STEP_IF(fuse_step_if_lt_l, <, IL_CMP_L, false)
  IL_FUSE_STEP_IF(fuse_step_if_ge_n, >=, IL_CMP_N, true)
  IL_FUSE_STEP_IF(fuse_step_if_ge_l, >=, IL_CMP_L, false)
#undef IL_FUSE_STEP_IF
#undef IL_CMP_N
#undef IL_CMP_L
#undef IL_SRC_N
#undef IL_SRC_L

done:
  return loop_end();
#undef IL_LOAD
#undef IL_SAVE
#undef IL_ATTENTION
#undef IL_NEXT
#undef IL_ALONE
#undef IL_OWN_DISPATCH
}

#else

int il_run_fast() { return il_run_table(); }

#endif

}  // namespace

int il_run() {
  return g_loop.dispatch == Dispatch::kTable ? il_run_table() : il_run_fast();
}

void il_run_restartable() {
  for (;;) {
    if (sigsetjmp(g_restart_point, 1) == 0) {
      g_restart_set = 1;
      il_run();
      return;
    }
    if (g_proc.stop != 0) {
      g_proc.stop = 0;
      return;
    }
  }
}

const std::uint8_t* il_branch_long(const std::uint8_t* pc, std::int64_t result) {
  page().no_range_check = 0;
  if (result != 0) return pc + 3;
  const std::uint8_t offset = pc[1], seg = pc[2];
  sync_pc(pc + 3);
  seg_load(page().pvol, page().lib, page().prog, seg);
  return g_loop.current->code + offset;
}

}  // namespace interp::core
