// Handlers of the screen statements (display, input and field control):
// the opcodes of kScreenOpcodes (interp/core/op_handlers.h), which the
// core's table runs once they are installed at start-up.
#pragma once

#include <cstdint>

namespace interp::statements {

const std::uint8_t* op_tab(const std::uint8_t* pc);
const std::uint8_t* op_display_control(const std::uint8_t* pc);
const std::uint8_t* op_display_control_n(const std::uint8_t* pc);
const std::uint8_t* op_enter_format(const std::uint8_t* pc);
const std::uint8_t* op_edit_format(const std::uint8_t* pc);
const std::uint8_t* op_home(const std::uint8_t* pc);
const std::uint8_t* op_clear(const std::uint8_t* pc);
const std::uint8_t* op_enter(const std::uint8_t* pc);
const std::uint8_t* op_edit(const std::uint8_t* pc);
const std::uint8_t* op_reject(const std::uint8_t* pc);
const std::uint8_t* op_stay(const std::uint8_t* pc);
const std::uint8_t* op_back(const std::uint8_t* pc);
const std::uint8_t* op_attribute(const std::uint8_t* pc);
const std::uint8_t* op_display_char(const std::uint8_t* pc);
const std::uint8_t* op_display_char_n(const std::uint8_t* pc);
const std::uint8_t* op_display_format(const std::uint8_t* pc);
const std::uint8_t* op_display(const std::uint8_t* pc);
const std::uint8_t* op_display_literal(const std::uint8_t* pc);
const std::uint8_t* op_pad(const std::uint8_t* pc);
const std::uint8_t* op_nl(const std::uint8_t* pc);
const std::uint8_t* op_formfeed(const std::uint8_t* pc);
const std::uint8_t* op_cursor_at(const std::uint8_t* pc);

}  // namespace interp::statements
