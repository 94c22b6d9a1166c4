// Handlers of the file, text-channel, device and data opcodes: they decode
// the operands (file, channel and device numbers come from the arithmetic
// stack, low 32 bits of the top cell) and branch on the statement's result
// (taken on 0). OPENDCOM also carries the four operations on the top stack
// cell.
#include <array>
#include <cstdint>
#include <optional>

#include "interp/core/dbs_port.h"
#include "interp/core/file_statements.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/operand.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/text_channels.h"

namespace interp::core {

namespace {

int pop_number() { return static_cast<std::int32_t>(stack_pop()); }

// The page start of register code b's buffer, its pointer rewound; error 21
// for a code that names none of the nine buffers.
std::uint8_t* rewound_line(int b) {
  std::uint8_t* line = buf_rewind_page(b);
  if (line == nullptr) il_error(err::kInvalidPointer, b);
  return line;
}

// A terminator list ends with 255 inside the area that holds it.
const std::uint8_t* terminator_list(const Operand& op) {
  for (std::size_t i = 0; i < op.room; ++i)
    if (op.addr[i] == 255) return op.addr;
  il_error(err::kBufferOverflow);
}

[[noreturn]] void bad_sub_operation(const char* opcode) { il_error(err::kInvalidIlByte, opcode); }

using Statement = int (*)(int);

const std::uint8_t* pop_and_branch(const std::uint8_t* pc, Statement run) {
  const int n = pop_number();
  return il_branch(pc, run(n));
}

// The whole of an opcode whose one operand is the number on the stack.
const std::uint8_t* numbered_statement(const std::uint8_t* pc, Statement run) {
  sync_pc(pc);
  return pop_and_branch(pc, run);
}

// The optional terminator list of a text read: a 0 byte for none, else an
// address mode naming the list.
const std::uint8_t* terminator_operand(const std::uint8_t* pc, const std::uint8_t** terminators) {
  if (*pc == 0) return pc + 1;
  Operand op;
  pc = il_operand(pc, &op);
  *terminators = terminator_list(op);
  return pc;
}

// The low two bytes of a cell swapped (the rest dropped), and the low word
// of a cell as a signed number.
std::int64_t swap_low_bytes(std::int64_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }
std::int64_t signed_low_word(std::int64_t v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

// FLIP, FLOP, NOSIGN and SIGNSET: the top cell changed in place.
template <typename Change>
void change_top_cell(Change change) {
  const std::int64_t v = stack_pop();
  stack_push(change(v));
  page().no_range_check = 0;
}

}  // namespace

const std::uint8_t* op_read_key(const std::uint8_t* pc) { return numbered_statement(pc, &read_key); }
const std::uint8_t* op_read_rec(const std::uint8_t* pc) { return numbered_statement(pc, &read_rec); }
const std::uint8_t* op_write_key(const std::uint8_t* pc) { return numbered_statement(pc, &write_key); }
const std::uint8_t* op_write_rec(const std::uint8_t* pc) { return numbered_statement(pc, &write_rec); }
const std::uint8_t* op_delete(const std::uint8_t* pc) { return numbered_statement(pc, &delete_rec); }
const std::uint8_t* op_write_back(const std::uint8_t* pc) {
  sync_pc(pc);
  write_back();
  return pc;
}
const std::uint8_t* op_lock(const std::uint8_t* pc) {
  rec_lock_next();
  return pc;
}
const std::uint8_t* op_unlock(const std::uint8_t* pc) {
  sync_pc(pc);
  rec_unlock_all();
  return pc;
}

// ---- sub-operations of D8, D9 and DD ----
// Each handler gets the program counter past its sub-operation byte, synced.

const std::uint8_t* op_tf_rewind(const std::uint8_t* pc) { return pop_and_branch(pc, &tf_rewind); }
const std::uint8_t* op_tf_wind(const std::uint8_t* pc) { return pop_and_branch(pc, &tf_wind); }
const std::uint8_t* op_tf_eof(const std::uint8_t* pc) { return pop_and_branch(pc, &tf_eof); }
const std::uint8_t* op_tf_control(const std::uint8_t* pc) { return pop_and_branch(pc, &tf_control); }

// WRITE: the bytes stored into the buffer's page so far.
const std::uint8_t* op_tf_write(const std::uint8_t* pc) {
  const int b = *pc++;
  sync_pc(pc);
  std::optional<Buffer> buffer = buffer_of_code(b);
  if (!buffer || (b & 0x7F) != b) il_error(err::kInvalidPointer, b);
  const int length = part()[kBufferInfo[static_cast<int>(*buffer)].cur_slot];
  std::uint8_t* line = rewound_line(b);
  if (!addr_in_machine(line, static_cast<std::size_t>(length))) il_error(err::kBufferOverflow);
  const int chan = pop_number();
  return il_branch(pc, tf_write(chan, line, length));
}

// READ into the page of a buffer, up to LENGTH bytes.
const std::uint8_t* op_tf_read(const std::uint8_t* pc) {
  const std::uint8_t* terminators = nullptr;
  pc = terminator_operand(pc, &terminators);
  const int b = *pc++;
  sync_pc(pc);
  std::uint8_t* line = rewound_line(b);
  buf_bounds_check(line, page().length == 0 ? 256 : page().length);
  const int chan = pop_number();
  return il_branch(pc, tf_read(chan, line, terminators));
}

const std::uint8_t* op_tf_backspace(const std::uint8_t* pc) {
  const std::uint8_t* terminators = nullptr;
  pc = terminator_operand(pc, &terminators);
  ++pc;  // a byte that carries nothing
  sync_pc(pc);
  const int chan = pop_number();
  return il_branch(pc, tf_back(chan, terminators));
}

const std::uint8_t* op_oc_open(const std::uint8_t* pc) { return pop_and_branch(pc, &tf_open); }
const std::uint8_t* op_oc_create(const std::uint8_t* pc) { return pop_and_branch(pc, &tf_create); }
const std::uint8_t* op_oc_delete(const std::uint8_t* pc) { return pop_and_branch(pc, &tf_delete); }
const std::uint8_t* op_oc_rename(const std::uint8_t* pc) { return pop_and_branch(pc, &tf_rename); }
const std::uint8_t* op_oc_open_device(const std::uint8_t* pc) { return pop_and_branch(pc, &oc_open_device); }
const std::uint8_t* op_oc_open_volume(const std::uint8_t* pc) { return il_branch(pc, oc_open_volume()); }
const std::uint8_t* op_oc_open_area(const std::uint8_t* pc) { return il_branch(pc, tf_open_area()); }

const std::uint8_t* op_oc_close(const std::uint8_t* pc) {
  tf_close(pop_number());
  page().no_range_check = 0;
  return pc;
}

const std::uint8_t* op_oc_close_device(const std::uint8_t* pc) {
  oc_close_device(pop_number());
  page().no_range_check = 0;
  return pc;
}

const std::uint8_t* op_oc_close_volume(const std::uint8_t* pc) {
  oc_close_volume();
  return pc;
}

const std::uint8_t* op_oc_close_area(const std::uint8_t* pc) {
  tf_close_area();
  return pc;
}

const std::uint8_t* op_od_open_data(const std::uint8_t* pc) {
  ++pc;  // a byte that carries nothing
  sync_pc(pc);
  return pop_and_branch(pc, &oc_open_data);
}

const std::uint8_t* op_od_open_file(const std::uint8_t* pc) { return pop_and_branch(pc, &oc_open_file); }
const std::uint8_t* op_od_open_dir_device(const std::uint8_t* pc) { return pop_and_branch(pc, &oc_open_dir_device); }
const std::uint8_t* op_od_open_dir_volume(const std::uint8_t* pc) { return pop_and_branch(pc, &oc_open_dir_volume); }
const std::uint8_t* op_od_open_dir_tfa(const std::uint8_t* pc) { return pop_and_branch(pc, &oc_open_dir_tfa); }
const std::uint8_t* op_od_open_dir_lib(const std::uint8_t* pc) { return pop_and_branch(pc, &oc_open_dir_lib); }

const std::uint8_t* op_od_close(const std::uint8_t* pc) {
  oc_close_file(pop_number());
  page().no_range_check = 0;
  return pc;
}

const std::uint8_t* op_od_flip(const std::uint8_t* pc) {
  change_top_cell(swap_low_bytes);
  return pc;
}

const std::uint8_t* op_od_flop(const std::uint8_t* pc) {
  change_top_cell([](std::int64_t v) { return signed_low_word(swap_low_bytes(v)); });
  return pc;
}

const std::uint8_t* op_od_nosign(const std::uint8_t* pc) {
  change_top_cell([](std::int64_t v) -> std::int64_t { return v & 0xFFFF; });
  return pc;
}

const std::uint8_t* op_od_signset(const std::uint8_t* pc) {
  change_top_cell(signed_low_word);
  return pc;
}

namespace {

[[noreturn]] const std::uint8_t* bad_tfcommand(const std::uint8_t*) { bad_sub_operation("D8"); }
[[noreturn]] const std::uint8_t* bad_openscom(const std::uint8_t*) { bad_sub_operation("D9"); }
[[noreturn]] const std::uint8_t* bad_opendcom(const std::uint8_t*) { bad_sub_operation("DD"); }

constexpr std::array<Handler, 256> kTfcommand = sub_op_dispatch(0xD8, &bad_tfcommand);
constexpr std::array<Handler, 256> kOpenscom = sub_op_dispatch(0xD9, &bad_openscom);
constexpr std::array<Handler, 256> kOpendcom = sub_op_dispatch(0xDD, &bad_opendcom);

// The sub-operation byte, then its handler with the program counter synced
// past that byte.
const std::uint8_t* run_sub_operation(const std::uint8_t* pc, const std::array<Handler, 256>& subs) {
  const int sub = *pc++;
  sync_pc(pc);
  return subs[sub](pc);
}

}  // namespace

const std::uint8_t* op_tfcommand(const std::uint8_t* pc) { return run_sub_operation(pc, kTfcommand); }
const std::uint8_t* op_openscom(const std::uint8_t* pc) { return run_sub_operation(pc, kOpenscom); }
const std::uint8_t* op_opendcom(const std::uint8_t* pc) { return run_sub_operation(pc, kOpendcom); }

// ---- devices, sorting, DBS, RELEASE TERMINAL ----

namespace {
constexpr int kAcrFile = 13;  // the access-record file of DBS
std::uint8_t* date_register() { return page().date; }
}  // namespace

const std::uint8_t* op_release_terminal(const std::uint8_t* pc) {
  sync_pc(pc);
  return il_branch(pc, release_terminal());
}

const std::uint8_t* op_device_on(const std::uint8_t* pc) {
  sync_pc(pc);
  dev_slave_print_on();
  return pc;
}

const std::uint8_t* op_device_off(const std::uint8_t* pc) {
  sync_pc(pc);
  dev_slave_print_off();
  return pc;
}

const std::uint8_t* op_sort(const std::uint8_t* pc) {
  sync_pc(pc + 1);
  if (*pc == '.') {
    if (stack_depth() < 2) il_error(err::kStackUnderflow);
    const std::int64_t n = stack_pop();
    const std::int64_t value = stack_pop();
    sort_put_numtag(n, value);
    return pc + 1;
  }
  const int n = pop_number();
  const int mode = *pc & 0x7F;
  Operand key;
  pc = il_operand(pc, &key);
  sort_put_tag(n, key.addr, key.room, mode, 1);
  return pc;
}

const std::uint8_t* op_fetch(const std::uint8_t* pc) { return numbered_statement(pc, &sort_get_next); }

const std::uint8_t* op_assign_device(const std::uint8_t* pc) {
  const int b = *pc++;
  sync_pc(pc);
  int ok;
  if (b == 0)
    ok = dev_assign_printer(pop_number());
  else if (b == 1)
    ok = dev_assign_default();
  else
    ok = dev_assign_printer(b);
  return il_branch(pc, ok);
}

const std::uint8_t* op_release_device(const std::uint8_t* pc) {
  sync_pc(pc);
  dev_release();
  return pc;
}

const std::uint8_t* op_dbs_open(const std::uint8_t* pc) {
  sync_pc(pc);
  const int n = pop_number();
  Operand name;
  pc = il_operand(pc, &name);
  ++pc;  // a byte that carries nothing
  sync_pc(pc);
  operand_need(name, 1);
  if (name.addr[0] == 0) {
    dbs_close_file(n);
    return pc;
  }
  operand_hibit_len(name);  // the name ends inside its area
  int status = dbs_open_acr(n, kAcrFile, name.addr, &date_register);
  if (status != 0) status = dbs_status(status, 0);
  page().status = static_cast<std::uint8_t>(status);
  return pc;
}

// The alpha area of a field access: the X buffer's page for the record
// functions 7 and 8, else the register A (a text of the access may run on
// into A1, A2 and beyond, as a concatenation of 80 bytes fills A, A1, A2).
const std::uint8_t* op_dbs_access(const std::uint8_t* pc) {
  sync_pc(pc);
  user_page& p = page();
  const std::int64_t function = p.n[1];
  std::uint8_t* alpha = function == 7 || function == 8 ? p.buf_x : p.a;
  int kind = 0;
  int status = dbs_call(p.n[22], p.n[0], function, alpha, &p.n[2], &kind);
  if (status != 0) status = dbs_status(status, 0);
  page().status = static_cast<std::uint8_t>(status);
  if (status == 0 && function == 0) page().n[1] = kind;
  return pc;
}

}  // namespace interp::core
