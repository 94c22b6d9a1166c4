// Handlers of the register and arithmetic opcodes: the numeric registers,
// REC, REM, the G registers, numbers in buffer fields and inline literals,
// the four operations, ZERO, REC=0 and ON GO TO.
//
// The no-range-check flag (byte 112): every handler that stores into a
// register or field clears it after the store; pushes and arithmetic leave
// it, so USER + 0 stored into a short field still skips the range check.
//
// These handlers run in the fetch loop's hot path (the stack primitives are
// inline). The loop has already stored the program counter just past the
// opcode, which is right for the handlers without operands; a handler with
// inline operands syncs the program counter past the bytes it has read
// before anything can raise an error, so that the report names the byte
// after them.
#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/int64.h"
#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/syserr.h"

namespace interp::core {

namespace {

// A popped index or count: the low 32 bits of the cell, signed.
inline int low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

inline void stored() { page().no_range_check = 0; }

// Field width byte w of 96/97: a field of 8 - w bytes, 1 to 8.
int field_length(std::uint8_t w) {
  if (w > 7) il_error(err::kInvalidIlByte, "FIELD");
  return 8 - w;
}

bool is_buffer_mode(int mode) {
  switch (mode) {
    case 2: case 6: case 10: case 14: case 18: case 70: case 116: case 120: case 124:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- pushes ----

const std::uint8_t* op_push_n(const std::uint8_t* pc) {
  stack_push(page().n[pc[-1] - 0x40]);
  return pc;
}

const std::uint8_t* op_push_rec(const std::uint8_t* pc) {
  stack_push(page().rec);
  return pc;
}

const std::uint8_t* op_push_rem(const std::uint8_t* pc) {
  stack_push(page().rem);
  return pc;
}

const std::uint8_t* op_push_g(const std::uint8_t* pc) {
  stack_push(greg_read(low32(stack_pop())));
  return pc;
}

const std::uint8_t* op_push_n_index(const std::uint8_t* pc) {
  const int i = low32(stack_pop());
  if (i < 0 || i > 63) il_error(err::kNSubscript, i);
  stack_push(nreg_get(i));
  return pc;
}

// ---- stores ----

const std::uint8_t* op_store_n(const std::uint8_t* pc) {
  page().n[pc[-1] - 0x60] = stack_pop();
  stored();
  return pc;
}

const std::uint8_t* op_store_rec(const std::uint8_t* pc) {
  page().rec = stack_pop();
  stored();
  return pc;
}

const std::uint8_t* op_store_rem(const std::uint8_t* pc) {
  page().rem = stack_pop();
  stored();
  return pc;
}

const std::uint8_t* op_store_g(const std::uint8_t* pc) {
  if (g_machine.sp < 2) il_error(err::kStackUnderflow);
  const int i = low32(stack_pop());
  const std::int64_t value = stack_pop();
  greg_store(value, i);
  stored();
  return pc;
}

const std::uint8_t* op_store_n_index(const std::uint8_t* pc) {
  const int i = low32(stack_pop());
  if (i < 0 || i > 63) il_error(err::kNSubscript, i);
  nreg_set(i, stack_pop());
  stored();
  return pc;
}

const std::uint8_t* op_zero(const std::uint8_t* pc) {
  clear_numerics();
  stored();
  return pc;
}

const std::uint8_t* op_rec_zero(const std::uint8_t* pc) {
  page().rec = 0;
  stored();
  return pc;
}

// ---- arithmetic ----

const std::uint8_t* op_negate(const std::uint8_t* pc) {
  Machine& m = g_machine;
  if (m.sp <= 0) il_error(err::kStackUnderflow);
  m.stack[m.sp - 1] = int64_neg(m.stack[m.sp - 1]);
  return pc;
}

const std::uint8_t* op_add(const std::uint8_t* pc) {
  Machine& m = g_machine;
  if (m.sp < 2) [[unlikely]]
    il_error(err::kStackUnderflow);
  --m.sp;
  m.stack[m.sp - 1] = int64_add(m.stack[m.sp - 1], m.stack[m.sp]);
  return pc;
}

const std::uint8_t* op_subtract(const std::uint8_t* pc) {
  Machine& m = g_machine;
  if (m.sp < 2) [[unlikely]]
    il_error(err::kStackUnderflow);
  --m.sp;
  m.stack[m.sp - 1] = int64_sub(m.stack[m.sp - 1], m.stack[m.sp]);
  return pc;
}

const std::uint8_t* op_multiply(const std::uint8_t* pc) {
  const std::int64_t b = stack_pop();
  const std::int64_t a = stack_pop();
  const Int64Result product = int64_mul(a, b);
  if (product.status != ArithStatus::kOk) err_numeric_overflow();
  stack_push(product.value);
  return pc;
}

const std::uint8_t* op_divide(const std::uint8_t* pc) {
  const std::int64_t b = stack_pop();
  const std::int64_t a = stack_pop();
  page().rem = 0;
  if (b == 0) {
    stack_push(0);
    return pc;
  }
  const Int64DivMod parts = int64_divmod(a, b);
  stack_push(parts.quotient);
  page().rem = parts.remainder;
  return pc;
}

// ---- numbers in buffer fields and inline literals ----

const std::uint8_t* op_field_load(const std::uint8_t* pc) {
  const std::uint8_t w = pc[0];
  const int mode = pc[1];
  pc += 2;
  sync_pc(pc);
  const int n = field_length(w);
  const int k = (mode & 0x80) != 0 ? low32(stack_pop()) : 0;
  const int code = mode & 0x7F;
  if (code == kModeLiteral) {
    // The number follows in the code; it must end inside the segment.
    if (pc + n > code_start() + kSegmentBytes) il_error(err::kInvalidIlByte, "FIELD");
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | pc[i];
    const int shift = 64 - 8 * n;
    pc += n;
    sync_pc(pc);
    stack_push(static_cast<std::int64_t>(v << shift) >> shift);
    return pc;
  }
  if (!is_buffer_mode(code)) il_error(err::kInvalidPointer, code);
  ptr_advance(code, k);
  stack_push(num_load_advance(n, part() + slot_get(code), code));
  return pc;
}

const std::uint8_t* op_field_store(const std::uint8_t* pc) {
  sync_pc(pc + 2);
  const int n = field_length(pc[0]);
  const int mode = pc[1];
  const int k = (mode & 0x80) != 0 ? low32(stack_pop()) : 0;
  const std::int64_t value = stack_pop();
  const int code = mode & 0x7F;
  if (!is_buffer_mode(code)) il_error(err::kInvalidPointer, code);
  ptr_advance(code, k);
  num_store_advance(n, part() + slot_get(code), code, value);
  stored();
  return pc + 2;
}

// ---- computed branch ----

const std::uint8_t* op_on_goto(const std::uint8_t* pc) {
  const int count = pc[0];
  const std::uint8_t* table = pc + 1;
  sync_pc(table);
  // The whole table must lie inside the segment, taken or not.
  if (table + 2 * count > code_start() + kSegmentBytes) il_error(err::kInvalidIlByte, "ON GO TO");
  const int k = static_cast<int>(static_cast<std::uint64_t>(stack_pop()) & 0xFF);
  if (k >= count) return table + 2 * count;
  const int offset = table[2 * k];
  const int segment = table[2 * k + 1];
  // A missing target segment is reported past the table, the whole operand.
  sync_pc(table + 2 * count);
  seg_load(page().pvol, page().lib, page().prog, segment);
  return code_start() + offset;
}

}  // namespace interp::core
