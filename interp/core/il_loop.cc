#include "interp/core/il_loop.h"

#include <array>
#include <csetjmp>

#include "interp/core/children.h"
#include "interp/core/int64.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/op_handlers.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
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
    pc = g_op_handlers[*pc](pc + 1);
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

// The address modes of the buffers' current pointers (no index bit).
constexpr std::array<bool, 256> kBufferMode = [] {
  std::array<bool, 256> t{};
  for (const BufferInfo& b : kBufferInfo) t[b.cur_slot] = true;
  return t;
}();

// A buffer's current pointer, the slot's two bytes (low byte first) at
// partition + mode, and its store, the page carrying over as in buf_advance.
unsigned pointer_at(const std::uint8_t* partition, int mode) {
  return partition[mode] | static_cast<unsigned>(partition[mode + 1]) << 8;
}
void pointer_set(std::uint8_t* partition, int mode, unsigned at) {
  partition[mode] = static_cast<std::uint8_t>(at);
  partition[mode + 1] = static_cast<std::uint8_t>(at >> 8);
}

// A field of len bytes (1 to 8), big-endian and signed, as num_load64 reads
// it.
std::int64_t field_value(const std::uint8_t* p, int len) {
  if (len == 1) return static_cast<std::int8_t>(p[0]);
  std::uint64_t v = 0;
  for (int i = 0; i < len; ++i) v = v << 8 | p[i];
  const int shift = 64 - 8 * len;
  return static_cast<std::int64_t>(v << shift) >> shift;
}

// The step kinds of a marked loop step (op - kFuseLoopStep): first the
// literal forms, kFuseStepIfEqN to kFuseStepIfGeL (two a relation), then
// the others, kFuseStepAddIfEq to kFuseStepSubIfGe (six a sign).
constexpr int kStepLiteralKinds = kFuseStepAddIfEq - kFuseStepIfEqN;
static_assert(kFuseLoopStepLast - kFuseLoopStep == kFuseStepSubIfGe - kFuseStepIfEqN);

// A marked loop step with its operands resolved once: each turn reads the
// step and the limit through these pointers, at a register or at a
// constant held here (an inline number is decoded once, not every turn).
struct LoopStep {
  const PreOp* e = nullptr;
  int len = 8;  // bytes of the step
  bool subtract = false;
  std::int64_t step_k = 0, limit_k = 0;
  const std::int64_t* step = nullptr;
  const std::int64_t* limit = nullptr;
};

// The step's kind (op - kFuseLoopStep) and entry at pc resolved into s
// (which its pointers may point into); the relation in the order of the IF
// opcodes (=, #, >, <=, <, >=).
void loop_step(LoopStep& s, const PreOp& e, const std::uint8_t* pc, std::int64_t* n, int* rel) {
  int kind = e.op - kFuseLoopStep;
  s = {&e, 8, false, 0, 0, nullptr, nullptr};
  if (kind < kStepLiteralKinds) {
    s.step_k = static_cast<std::int8_t>(e.b);
    s.step = &s.step_k;
    s.limit_k = e.c;
    s.limit = kind % 2 != 0 ? &s.limit_k : &n[e.c];
    *rel = kind / 2;
    return;
  }
  kind -= kStepLiteralKinds;
  s.len = e.len;
  s.subtract = kind >= 6;
  *rel = kind % 6;
  const auto operand = [&](int at, std::int64_t* k) -> const std::int64_t* {
    const std::uint8_t op = pc[at];
    if (op >= 0x40 && op <= 0x59) return &n[op - 0x40];
    *k = value_at(pc + at, n);
    return k;
  };
  s.step = operand(e.b, &s.step_k);
  s.limit = operand(e.c, &s.limit_k);
}

template <int Rel>
bool holds(std::int64_t a, std::int64_t b) {
  if constexpr (Rel == 0) return a == b;
  if constexpr (Rel == 1) return a != b;
  if constexpr (Rel == 2) return a > b;
  if constexpr (Rel == 3) return a <= b;
  if constexpr (Rel == 4) return a < b;
  return a >= b;
}

// How a loop run in its step's entry ended: the step not taken (pc after
// it), the attention word raised (pc at the body's start), or a body entry
// whose conditions fail (pc at that entry, to run its first instruction
// alone).
enum class LoopEnd : std::uint8_t { kFallsThrough, kAttention, kAlone };

// Turns of the loop from its step at pc: the step as its own entry would
// run it; taken, the attention word tested as before a dispatch, then the
// body's entries run as each would run its own entry.
template <int Rel>
LoopEnd run_loop(const LoopStep& s, const std::uint8_t* code, const PreOp* pre, const std::uint8_t*& pc,
                 std::int64_t* n, std::uint8_t* partition, std::uint8_t* no_range_check) {
  const PreOp& e = *s.e;
  const std::uint8_t* const step_pc = pc;
  const std::uint8_t* const body = code + e.target;
  for (;;) {
    *no_range_check = 0;
    const std::int64_t v = s.subtract ? int64_sub(n[e.a], *s.step) : int64_add(n[e.a], *s.step);
    n[e.dst] = v;
    if (!holds<Rel>(v, *s.limit)) {
      pc = step_pc + s.len;
      return LoopEnd::kFallsThrough;
    }
    if (g_attention != 0) [[unlikely]] {
      pc = body;
      return LoopEnd::kAttention;
    }
    for (const std::uint8_t* at = body; at < step_pc;) {
      const PreOp& b = pre[at - code];
      switch (b.op) {
        case kFuseAddStoreNN: n[b.dst] = int64_add(n[b.a], n[b.b]); break;
        case kFuseAddStoreNL: n[b.dst] = int64_add(n[b.a], b.b); break;
        case kFuseSubStoreNN: n[b.dst] = int64_sub(n[b.a], n[b.b]); break;
        case kFuseSubStoreNL: n[b.dst] = int64_sub(n[b.a], b.b); break;
        case kFuseStoreN: n[b.dst] = n[b.b]; break;
        case kFuseStoreL: n[b.dst] = b.b; break;
        default: {  // kFuseAddStoreNF, kFuseSubStoreNF
          const unsigned place = pointer_at(partition, b.c);
          const int field = 8 - b.b;
          if (place + field > g_machine.part_size) [[unlikely]] {
            pc = at;
            return LoopEnd::kAlone;
          }
          const std::int64_t a = n[b.a];
          const std::int64_t f = field_value(partition + place, field);
          pointer_set(partition, b.c, place + field);
          n[b.dst] = b.op == kFuseAddStoreNF ? int64_add(a, f) : int64_sub(a, f);
        }
      }
      *no_range_check = 0;
      at += b.len;
    }
  }
}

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
    labels[0x96] = &&op_field;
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
    labels[kFuseStepAddIfEq] = &&fuse_step_add_if_eq;
    labels[kFuseStepAddIfNe] = &&fuse_step_add_if_ne;
    labels[kFuseStepAddIfGt] = &&fuse_step_add_if_gt;
    labels[kFuseStepAddIfLe] = &&fuse_step_add_if_le;
    labels[kFuseStepAddIfLt] = &&fuse_step_add_if_lt;
    labels[kFuseStepAddIfGe] = &&fuse_step_add_if_ge;
    labels[kFuseStepSubIfEq] = &&fuse_step_sub_if_eq;
    labels[kFuseStepSubIfNe] = &&fuse_step_sub_if_ne;
    labels[kFuseStepSubIfGt] = &&fuse_step_sub_if_gt;
    labels[kFuseStepSubIfLe] = &&fuse_step_sub_if_le;
    labels[kFuseStepSubIfLt] = &&fuse_step_sub_if_lt;
    labels[kFuseStepSubIfGe] = &&fuse_step_sub_if_ge;
    for (int op = kFuseLoopStep; op <= kFuseLoopStepLast; ++op) labels[op] = &&fuse_loop_step;
    labels[kFuseAddStoreNF] = &&fuse_add_store_nf;
    labels[kFuseSubStoreNF] = &&fuse_sub_store_nf;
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
  pc = g_op_handlers[*pc](pc + 1);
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

// FIELD w m of a buffer's current pointer (no index) or of an inline number:
// the field pushed and the pointer moved past it. Every other operand, and
// whatever would raise an error (a bad width, a full stack, a field beyond
// the partition), goes through the table.
op_field: {
  const std::uint8_t w = pc[1], mode = pc[2];
  if (w > 7 || sp >= kStackCells) [[unlikely]]
    goto op_table;
  const int len = 8 - w;
  if (mode == kModeLiteral) {
    if (pc + 3 + len > code + kSegmentBytes) [[unlikely]]
      goto op_table;
    stack[sp++] = value_at(pc, n);
    pc += 3 + len;
    IL_NEXT();
  }
  if (!kBufferMode[mode]) goto op_table;
  const unsigned at = pointer_at(partition, mode);
  if (at + len > g_machine.part_size) [[unlikely]]
    goto op_table;
  stack[sp++] = field_value(partition + at, len);
  pointer_set(partition, mode, at + len);
  pc += 3;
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

// Every other form of the counting step: the step's value read from the
// code before the store, the limit's after it (either may be the stored
// register). As above, a step that counts a register by a value other than
// itself up to a limit other than itself, branching back to itself, is a
// whole loop run here.
#define IL_FUSE_STEP_ANY(label, rel, fn)                                        \
  label : {                                                                     \
    const PreOp& e = pre[pc - code];                                            \
    if (sp > kStackCells - 2) [[unlikely]]                                      \
      IL_ALONE();                                                               \
    std::int64_t* const counter = &n[e.dst];                                    \
    const std::uint8_t counter_push = static_cast<std::uint8_t>(0x40 + e.dst);  \
    *no_range_check = 0;                                                        \
    if (e.a == e.dst && code + e.target == pc && pc[e.b] != counter_push &&     \
        pc[e.c] != counter_push) {                                              \
      const std::int64_t step = value_at(pc + e.b, n);                          \
      const std::int64_t limit = value_at(pc + e.c, n);                         \
      std::int64_t v = *counter;                                                \
      for (;;) {                                                                \
        v = fn(v, step);                                                        \
        if (!(v rel limit)) break;                                              \
        if (IL_ATTENTION()) [[unlikely]] {                                      \
          *counter = v;                                                         \
          goto attention;                                                       \
        }                                                                       \
      }                                                                         \
      *counter = v;                                                             \
      pc += e.len;                                                              \
      IL_NEXT();                                                                \
    }                                                                           \
    const std::int64_t v = fn(n[e.a], value_at(pc + e.b, n));                   \
    *counter = v;                                                               \
    pc = (v rel value_at(pc + e.c, n)) ? code + e.target : pc + e.len;          \
    IL_NEXT();                                                                  \
  }
  IL_FUSE_STEP_ANY(fuse_step_add_if_eq, ==, int64_add)
  IL_FUSE_STEP_ANY(fuse_step_add_if_ne, !=, int64_add)
  IL_FUSE_STEP_ANY(fuse_step_add_if_gt, >, int64_add)
  IL_FUSE_STEP_ANY(fuse_step_add_if_le, <=, int64_add)
  IL_FUSE_STEP_ANY(fuse_step_add_if_lt, <, int64_add)
  IL_FUSE_STEP_ANY(fuse_step_add_if_ge, >=, int64_add)
  IL_FUSE_STEP_ANY(fuse_step_sub_if_eq, ==, int64_sub)
  IL_FUSE_STEP_ANY(fuse_step_sub_if_ne, !=, int64_sub)
  IL_FUSE_STEP_ANY(fuse_step_sub_if_gt, >, int64_sub)
  IL_FUSE_STEP_ANY(fuse_step_sub_if_le, <=, int64_sub)
  IL_FUSE_STEP_ANY(fuse_step_sub_if_lt, <, int64_sub)
  IL_FUSE_STEP_ANY(fuse_step_sub_if_ge, >=, int64_sub)
#undef IL_FUSE_STEP_ANY

// Na Fb +/- Nd=: the register read, the field loaded and its pointer moved,
// the sum stored, in the order the four instructions take. A field beyond
// the partition runs the push alone, and then the field's error.
#define IL_FUSE_FIELD_STORE(label, fn)                                          \
  label : {                                                                     \
    const PreOp& e = pre[pc - code];                                            \
    const unsigned at = pointer_at(partition, e.c);                             \
    const int len = 8 - e.b;                                                    \
    if (sp > kStackCells - 2 || at + len > g_machine.part_size) [[unlikely]]    \
      IL_ALONE();                                                               \
    const std::int64_t a = n[e.a];                                              \
    const std::int64_t f = field_value(partition + at, len);                    \
    pointer_set(partition, e.c, at + len);                                      \
    n[e.dst] = fn(a, f);                                                        \
    *no_range_check = 0;                                                        \
    pc += 6;                                                                    \
    IL_NEXT();                                                                  \
  }
  IL_FUSE_FIELD_STORE(fuse_add_store_nf, int64_add)
  IL_FUSE_FIELD_STORE(fuse_sub_store_nf, int64_sub)
#undef IL_FUSE_FIELD_STORE

// A counting step that branches back to a body of plain entries ending at
// it: the step runs as its own entry would; taken, the attention word is
// tested as before a dispatch, and the body's entries run here, each as its
// own entry would (a field beyond the partition: its first instruction
// alone, from that entry on), then the step again. The stack conditions of
// every entry are met when the step's are, and no entry changes the depth.
fuse_loop_step: {
  if (sp > kStackCells - 2) [[unlikely]]
    IL_ALONE();
  int rel = 0;
  LoopStep step;
  loop_step(step, pre[pc - code], pc, n, &rel);
  LoopEnd end;
  switch (rel) {
    case 0: end = run_loop<0>(step, code, pre, pc, n, partition, no_range_check); break;
    case 1: end = run_loop<1>(step, code, pre, pc, n, partition, no_range_check); break;
    case 2: end = run_loop<2>(step, code, pre, pc, n, partition, no_range_check); break;
    case 3: end = run_loop<3>(step, code, pre, pc, n, partition, no_range_check); break;
    case 4: end = run_loop<4>(step, code, pre, pc, n, partition, no_range_check); break;
    default: end = run_loop<5>(step, code, pre, pc, n, partition, no_range_check); break;
  }
  if (end == LoopEnd::kAttention) goto attention;
  if (end == LoopEnd::kAlone) IL_ALONE();
  IL_NEXT();
}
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
