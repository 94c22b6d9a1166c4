// Handlers of the transfer opcodes: LOAD, GOSUB, RETURN, local GOSUB, the
// two WHEN forms and CANCEL. Each syncs the program counter (the location a
// GOSUB returns to, the operand the others read) and continues wherever the
// transfer left it.
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/transfer.h"

namespace interp::core {

namespace {
int pop_program() {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(stack_pop()));
}
}  // namespace

const std::uint8_t* op_load(const std::uint8_t* pc) {
  sync_pc(pc);
  page().no_range_check = 0;
  trof_goto(pop_program());
  return g_loop.pc;
}

const std::uint8_t* op_gosub(const std::uint8_t* pc) {
  sync_pc(pc);
  page().no_range_check = 0;
  trof_gosub(pop_program());
  return g_loop.pc;
}

const std::uint8_t* op_return(const std::uint8_t* pc) {
  sync_pc(pc);
  il_return();
  return g_loop.pc;
}

const std::uint8_t* op_local_gosub(const std::uint8_t* pc) {
  sync_pc(pc);
  il_local_gosub();
  return g_loop.pc;
}

const std::uint8_t* op_whengo(const std::uint8_t* pc) {
  sync_pc(pc);
  il_whengo();
  return g_loop.pc;
}

const std::uint8_t* op_whenld(const std::uint8_t* pc) {
  sync_pc(pc);
  il_whenld();
  return g_loop.pc;
}

const std::uint8_t* op_cancel(const std::uint8_t* pc) {
  sync_pc(pc);
  trof_cancel();
  return g_loop.pc;
}

}  // namespace interp::core
