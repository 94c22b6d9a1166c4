// Handlers of the system-variable and pointer opcodes: 88 (push a system
// variable), CE (LET a system variable), B6 (SET / RESET), B7 (INIT),
// BC (SKIP bytes) and BD (SKIP fields). Each has one operand byte and syncs
// the program counter past it first: every error it raises is reported at
// the next instruction, as for any handler that has read its operands.
#include <optional>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/operand.h"
#include "interp/core/partition.h"
#include "interp/core/syserr.h"
#include "interp/core/sysvar.h"

namespace interp::core {

namespace {

// The buffer whose register code is b (bit 7 ignored); error 21 with b.
Buffer buffer_of(int b) {
  const std::optional<Buffer> buffer = buffer_of_code(b);
  if (!buffer) il_error(err::kInvalidPointer, b);
  return *buffer;
}

}  // namespace

const std::uint8_t* op_sysvar(const std::uint8_t* pc) {
  sync_pc(pc + 1);
  stack_push(sysvar_read(pc[0]));
  return pc + 1;
}

const std::uint8_t* op_let_sysvar(const std::uint8_t* pc) {
  const int b = pc[0];
  sync_pc(pc + 1);
  page().no_range_check = 0;
  const std::int64_t value = stack_pop();
  il_let_sysvar(b, value);
  return pc + 1;
}

const std::uint8_t* op_setreset(const std::uint8_t* pc) {
  sync_pc(pc + 1);
  ptr_setreset_dispatch(pc[0]);
  return pc + 1;
}

const std::uint8_t* op_init(const std::uint8_t* pc) {
  sync_pc(pc + 1);
  ptr_init_dispatch(pc[0]);
  return pc + 1;
}

const std::uint8_t* op_skip(const std::uint8_t* pc) {
  const int b = pc[0];
  sync_pc(pc + 1);
  page().no_range_check = 0;
  const std::int64_t n = stack_pop();
  // The pointer may leave the partition here; every access through it is
  // checked.
  buf_advance(buffer_of(b), static_cast<std::int32_t>(n));
  return pc + 1;
}

const std::uint8_t* op_skip_fields(const std::uint8_t* pc) {
  const int b = pc[0];
  sync_pc(pc + 1);
  page().no_range_check = 0;
  const std::int64_t n = stack_pop();
  const int slot = kBufferInfo[static_cast<int>(buffer_of(b))].cur_slot;
  // Each field is read up to its last byte; a field that does not end inside
  // the partition is error 6 and the pointer stays where it was.
  std::size_t at = slot_get(slot);
  const std::size_t size = g_machine.part_size;
  const std::uint8_t* p = part();
  for (std::int64_t i = 0; i < n; ++i) {
    while (at < size && (p[at] & 0x80) != 0) ++at;
    if (at >= size) il_error(err::kBufferOverflow);
    ++at;
  }
  slot_set(slot, static_cast<std::uint16_t>(at));
  return pc + 1;
}

}  // namespace interp::core
