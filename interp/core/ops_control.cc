// Handlers of the opcodes that the spine itself carries out: illegal opcodes,
// the no-operations, literals, .NEXT, the branches, ESC and DELAY.
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/sys_io.h"
#include "interp/core/syserr.h"
#include "interp/core/transfer.h"

namespace interp::core {

// The fetch loop has already stored the program counter past the opcode, so it is moved back
// before the error is raised, which carries the opcode byte as its number.
const std::uint8_t* op_illegal(const std::uint8_t* pc) {
  sync_pc(pc - 1);  // the location of the opcode itself
  il_error(err::kIllegalInstruction, pc[-1]);
}

const std::uint8_t* op_nop(const std::uint8_t* pc) { return pc; }

// The opcode byte is itself the number pushed, so no operand is read: opcode byte 7 would push 7.
const std::uint8_t* op_literal(const std::uint8_t* pc) {
  stack_push(pc[-1]);
  return pc;
}

const std::uint8_t* op_next_segment(const std::uint8_t* pc) {
  sync_pc(pc);
  // The segment number stays within one byte: after segment 255 comes segment 0.
  seg_load(page().pvol, page().lib, page().prog, (page().seg + 1) & 0xFF);
  // The pc passed in points into the segment being left, so execution goes on from the loop's own
  // program counter.
  return g_loop.pc;
}

// Result 0 means taken to il_branch, so this branch is unconditional.
const std::uint8_t* op_goto(const std::uint8_t* pc) { return il_branch(pc, 0); }

namespace {
// Pops b, then a; the branch is taken when the relation holds.
template <typename Rel>
const std::uint8_t* compare_branch(const std::uint8_t* pc, Rel rel) {
  // The right operand is on top: with 5 pushed, then 3, a is 5 and b is 3, and op_if_gt branches.
  const std::int64_t b = stack_pop();
  const std::int64_t a = stack_pop();
  return il_branch(pc, rel(a, b) ? 0 : 1);
}
}  // namespace

const std::uint8_t* op_if_eq(const std::uint8_t* pc) {
  return compare_branch(pc, [](std::int64_t a, std::int64_t b) { return a == b; });
}
const std::uint8_t* op_if_ne(const std::uint8_t* pc) {
  return compare_branch(pc, [](std::int64_t a, std::int64_t b) { return a != b; });
}
const std::uint8_t* op_if_gt(const std::uint8_t* pc) {
  return compare_branch(pc, [](std::int64_t a, std::int64_t b) { return a > b; });
}
const std::uint8_t* op_if_le(const std::uint8_t* pc) {
  return compare_branch(pc, [](std::int64_t a, std::int64_t b) { return a <= b; });
}
const std::uint8_t* op_if_lt(const std::uint8_t* pc) {
  return compare_branch(pc, [](std::int64_t a, std::int64_t b) { return a < b; });
}
const std::uint8_t* op_if_ge(const std::uint8_t* pc) {
  return compare_branch(pc, [](std::int64_t a, std::int64_t b) { return a >= b; });
}

const std::uint8_t* op_escape(const std::uint8_t* pc) {
  sync_pc(pc);
  trof_escape();
  // Returns the loop's program counter, not pc, so a transfer made by trof_escape takes effect.
  return g_loop.pc;
}

const std::uint8_t* op_delay(const std::uint8_t* pc) {
  sync_pc(pc);
  const std::int64_t n = stack_pop();
  // Cleared after the pop but before the delay, so the flag is already 0 while stmt_delay runs.
  page().no_range_check = 0;
  stmt_delay(n);
  return pc;
}

}  // namespace interp::core
