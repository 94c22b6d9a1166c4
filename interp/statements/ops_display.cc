// Handlers of the screen statements: DISPLAY of buffers, literals and
// formatted numbers, the display controls, raw characters, attributes,
// cursor positioning, the field-control verbs and ENTER and EDIT of alpha
// and numeric fields. The terminal layer does the work; these handlers take
// the operands from the code and the stack.
//
// Each handler syncs the program counter past its inline operands before it
// pops or calls the terminal: a key read may leave through the restart point
// (ESCAPE, CANCEL, a WHEN vector) and an error report names that location.
// A popped count, length, column or attribute is the low 32 bits of the top
// cell.
#include "interp/statements/ops_display.h"

#include <cstdint>

#include "interp/core/convert.h"
#include "interp/core/editmask.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/term/field_input.h"
#include "interp/term/output.h"
#include "interp/term/term_state.h"

namespace interp::statements {

using namespace core;

namespace {

inline int pop32() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(stack_pop()));
}

inline const std::uint8_t* at(const std::uint8_t* pc) {
  sync_pc(pc);
  return pc;
}

inline void range_check_off() { page().no_range_check = 0; }

// The highest row or column the cursor sequences can carry: the position
// goes out as one byte, position + 32.
constexpr int kCursorMax = 0xFF - 32;
constexpr int kCursorAtCode = 29;

// A6 and A7: pop the length, then the operand (its index lies below the
// length); the pointer is set to the place. A literal can take no input.
const std::uint8_t* alpha_field(const std::uint8_t* pc, Operand* op, int* length) {
  sync_pc(pc + 1);
  *length = pop32();
  pc = il_operand(pc, op);
  operand_store_check(*op, 1);
  range_check_off();
  return pc;
}

}  // namespace

const std::uint8_t* op_tab(const std::uint8_t* pc) {
  at(pc);
  term::term_tab(1);
  return pc;
}

const std::uint8_t* op_display_control(const std::uint8_t* pc) {
  at(pc + 1);
  term::il_display_control(pc[0], 1);
  return pc + 1;
}

const std::uint8_t* op_display_control_n(const std::uint8_t* pc) {
  const int code = pc[0];
  at(pc + 1);
  const int n = pop32();
  range_check_off();
  term::il_display_control(code, n);
  return pc + 1;
}

const std::uint8_t* op_enter_format(const std::uint8_t* pc) {
  char* mask = g_machine.format_text;
  fmt_picture_text(pc[0], mask);
  at(pc + 1);
  range_check_off();
  std::int64_t value = 0;
  term::enter_numeric(&value, mask);
  stack_push(value);
  return pc + 1;
}

const std::uint8_t* op_edit_format(const std::uint8_t* pc) {
  char* mask = g_machine.format_text;
  fmt_picture_text(pc[0], mask);
  at(pc + 1);
  std::int64_t value = stack_pop();
  term::edit_numeric(&value, mask);
  stack_push(value);
  return pc + 1;
}

const std::uint8_t* op_home(const std::uint8_t* pc) {
  at(pc);
  term::term_home();
  return pc;
}

const std::uint8_t* op_clear(const std::uint8_t* pc) {
  at(pc);
  term::clear(1);
  return pc;
}

const std::uint8_t* op_enter(const std::uint8_t* pc) {
  Operand field;
  int length = 0;
  pc = alpha_field(pc, &field, &length);
  term::enter_alpha(length, field.addr, field.code);
  return pc;
}

const std::uint8_t* op_edit(const std::uint8_t* pc) {
  Operand field;
  int length = 0;
  pc = alpha_field(pc, &field, &length);
  operand_hibit_len(field);  // the current value ends inside its area
  term::edit_alpha_plain(length, field.addr, field.code);
  return pc;
}

const std::uint8_t* op_reject(const std::uint8_t* pc) {
  at(pc);
  term::io_reject();
  return pc;
}

const std::uint8_t* op_stay(const std::uint8_t* pc) {
  at(pc);
  term::io_field_reset();
  return pc;
}

const std::uint8_t* op_back(const std::uint8_t* pc) {
  at(pc);
  term::io_back();
  return pc;
}

const std::uint8_t* op_attribute(const std::uint8_t* pc) {
  at(pc);
  const int a = pop32();
  range_check_off();
  term::term_attr(a);
  return pc;
}

const std::uint8_t* op_display_char(const std::uint8_t* pc) {
  const int c = pc[0];
  at(pc + 1);
  // Two characters of the t630 set that are whole sequences.
  if (c == 30) {
    for (int b : {155, 228, 0}) term::term_putc(b);
  } else if (c == 31) {
    for (int b : {157, 155, 226, 1}) term::term_putc(b);
  } else {
    term::out_char_repeat(c, 1);
  }
  return pc + 1;
}

const std::uint8_t* op_display_char_n(const std::uint8_t* pc) {
  const int c = pc[0];
  at(pc + 1);
  const int n = pop32();
  range_check_off();
  term::out_char_repeat(c, n);
  return pc + 1;
}

const std::uint8_t* op_display_format(const std::uint8_t* pc) {
  char* mask = g_machine.format_text;
  edit_format_text(pc[0], pc[1], mask);
  at(pc + 2);
  const std::int64_t value = stack_pop();
  range_check_off();
  out_number_format(mask, value);
  page().status = 0;
  return pc + 2;
}

const std::uint8_t* op_display(const std::uint8_t* pc) {
  Operand field;
  pc = il_operand(pc, &field);
  operand_hibit_len(field);
  out_string(reinterpret_cast<const char*>(field.addr), 1, field.code);
  page().status = 0;
  return pc;
}

const std::uint8_t* op_display_literal(const std::uint8_t* pc) {
  // The string must end inside its segment.
  const std::uint8_t* end = code_start() + kSegmentBytes;
  const std::uint8_t* last = pc;
  while (last < end && (*last & 0x80) != 0) ++last;
  if (last >= end) {
    at(pc);
    il_error(err::kInvalidPointer, 0xC1);
  }
  at(last + 1);
  term::io_field_reset();
  out_string(reinterpret_cast<const char*>(pc), 1, -1);
  return last + 1;
}

const std::uint8_t* op_pad(const std::uint8_t* pc) {
  at(pc);
  const int col = pop32();
  range_check_off();
  term::io_pad(col);
  return pc;
}

const std::uint8_t* op_nl(const std::uint8_t* pc) {
  at(pc);
  term::nl(1);
  return pc;
}

const std::uint8_t* op_formfeed(const std::uint8_t* pc) {
  at(pc);
  if (term::g_term.port == term::kPortPrinter)
    term::term_formfeed(1);
  else
    term::term_clear_screen(1);
  return pc;
}

const std::uint8_t* op_cursor_at(const std::uint8_t* pc) {
  at(pc);
  if (stack_depth() < 2) il_error(err::kStackUnderflow);
  const int col = pop32();
  const int row = pop32();
  range_check_off();
  // A position beyond one byte would wrap onto another row or column.
  if (row < -1 || row > kCursorMax || col < -1 || col > kCursorMax)
    il_error(err::kInvalidDisplaySequence, kCursorAtCode);
  term::term_cursor(row, col);
  return pc;
}

}  // namespace interp::statements
