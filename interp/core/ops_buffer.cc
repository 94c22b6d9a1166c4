// Handlers of the buffer and string opcodes: B2 (string = string), B3 SPOOL,
// B4 PACK, B5 MOVE and the six string comparisons B8-BB, BE, BF.
//
// Every handler computes both places, then checks what it will read of the
// source and write at the target (error 6, Buffer Overflow), and only then
// stores the operands into the buffer pointers and moves a byte: a refused
// instruction leaves the buffers, the pointers and LENGTH as they were.
#include <cstdint>

#include "interp/core/convert.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/operand.h"
#include "interp/core/partition.h"
#include "interp/core/syserr.h"

namespace interp::core {

namespace {

constexpr int kWorkBufferEnd = 1;  // the 0 byte SPOOL writes behind a field in the work buffer

// A popped length: its low 8 bits, 0 meaning 256.
int popped_length() {
  const int n = static_cast<int>(static_cast<std::uint64_t>(stack_pop()) & 0xFF);
  return n == 0 ? 256 : n;
}

// The first operand in the code is the target, the second the source.
const std::uint8_t* places(const std::uint8_t* pc, Operand* target, Operand* source) {
  pc = il_operand_place(pc, target);
  return il_operand_place(pc, source);
}

// Both pointers := their places, the second operand's first.
void store_places(const Operand& target, const Operand& source) {
  ptr_slot_store(source);
  ptr_slot_store(target);
}

// Bytes of the high-bit string at the place that lie within its first n
// bytes, its last byte included; error 6 when the area ends before either.
int string_bytes_within(const Operand& op, int n) {
  int k = 0;
  while (k < n) {
    if (static_cast<std::size_t>(k) >= op.room) il_error(err::kBufferOverflow);
    const bool last = (op.addr[k] & 0x80) == 0;
    ++k;
    if (last) break;
  }
  return k;
}

template <typename Test>
const std::uint8_t* compare(const std::uint8_t* pc, Test taken) {
  Operand a, b;
  pc = places(pc, &a, &b);
  operand_hibit_len(a);
  operand_hibit_len(b);
  store_places(a, b);
  const int r = hibit_compare(a.addr, a.code, b.addr, b.code);
  return il_branch(pc, taken(r) ? 0 : 1);
}

}  // namespace

const std::uint8_t* op_string_assign(const std::uint8_t* pc) {
  Operand target, source;
  pc = places(pc, &target, &source);
  const int length = operand_hibit_len(source);
  operand_store_check(target, static_cast<std::size_t>(length));
  store_places(target, source);
  buf_store_string(target.addr, target.code, source.addr, source.code, 1);
  return pc;
}

const std::uint8_t* op_spool(const std::uint8_t* pc) {
  const int n = popped_length();
  Operand target, source;
  pc = places(pc, &target, &source);
  string_bytes_within(source, n);
  const bool work = target.code == kModeWork;
  operand_store_check(target, static_cast<std::size_t>(work ? n + kWorkBufferEnd : n));
  store_places(target, source);
  page().no_range_check = 0;
  str_to_field(n, source.addr, source.code, target.addr, target.code, 1);
  // The field as a text for CONVERT: a 0 byte ends it. A length given as 0
  // (256) never fits the work buffer, so the byte always lands at offset n.
  if (work) target.addr[n] = 0;
  return pc;
}

const std::uint8_t* op_pack(const std::uint8_t* pc) {
  const int n = popped_length();
  Operand target, source;
  pc = places(pc, &target, &source);
  const int copied = string_bytes_within(source, n);
  operand_store_check(target, static_cast<std::size_t>(copied));
  store_places(target, source);
  page().no_range_check = 0;
  field_to_str(n, source.addr, source.code, target.addr, target.code);
  return pc;
}

const std::uint8_t* op_move(const std::uint8_t* pc) {
  const int n = popped_length();
  Operand target, source;
  pc = places(pc, &target, &source);
  operand_need(source, static_cast<std::size_t>(n));
  operand_store_check(target, static_cast<std::size_t>(n));
  store_places(target, source);
  page().no_range_check = 0;
  // Forward, one byte at a time: a target a few bytes above its source in
  // the same area repeats the source's first bytes (programs fill fields so).
  move_bytes(n, source.addr, target.addr);
  ptr_advance(source.code, n);
  if (target.code != source.code) ptr_advance(target.code, n);
  page().length = 0;
  return pc;
}

const std::uint8_t* op_string_if_eq(const std::uint8_t* pc) {
  return compare(pc, [](int r) { return r == 0; });
}
const std::uint8_t* op_string_if_ne(const std::uint8_t* pc) {
  return compare(pc, [](int r) { return r != 0; });
}
const std::uint8_t* op_string_if_gt(const std::uint8_t* pc) {
  return compare(pc, [](int r) { return r > 0; });
}
const std::uint8_t* op_string_if_le(const std::uint8_t* pc) {
  return compare(pc, [](int r) { return r <= 0; });
}
const std::uint8_t* op_string_if_lt(const std::uint8_t* pc) {
  return compare(pc, [](int r) { return r < 0; });
}
const std::uint8_t* op_string_if_ge(const std::uint8_t* pc) {
  return compare(pc, [](int r) { return r >= 0; });
}

}  // namespace interp::core
