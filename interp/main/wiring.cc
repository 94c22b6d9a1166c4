// One row per thing a part above provides to a part below it.
#include "interp/main/wiring.h"

#include <algorithm>
#include <array>

#include "interp/core/op_handlers.h"
#include "interp/statements/ops_display.h"

namespace interp::main {
namespace {

using core::HandlerRow;

// ---- the screen statements' opcodes ----

constexpr HandlerRow kScreenHandlers[] = {
    {0xA0, &core::op_tab},
    {0xA1, &core::op_display_control},
    {0xA2, &core::op_enter_format},
    {0xA3, &core::op_edit_format},
    {0xA4, &core::op_home},
    {0xA5, &core::op_clear},
    {0xA6, &core::op_enter},
    {0xA7, &core::op_edit},
    {0xA8, &core::op_reject},
    {0xA9, &core::op_display_control_n},
    {0xAA, &core::op_stay},
    {0xAB, &core::op_back},
    {0xAC, &core::op_attribute},
    {0xAD, &core::op_display_char},
    {0xAE, &core::op_display_char_n},
    {0xAF, &core::op_display_format},
    {0xC0, &core::op_display},
    {0xC1, &core::op_display_literal},
    {0xC2, &core::op_pad},
    {0xC5, &core::op_nl},
    {0xC6, &core::op_formfeed},
    {0xDC, &core::op_cursor_at},
};

// Each screen opcode gets one handler, and nothing else is installed.
constexpr bool screen_handlers_complete() {
  if (std::size(kScreenHandlers) != std::size(core::kScreenOpcodes)) return false;
  for (const std::uint8_t code : core::kScreenOpcodes) {
    const auto rows = std::count_if(std::begin(kScreenHandlers), std::end(kScreenHandlers),
                                    [code](const HandlerRow& r) { return r.code == code && r.run != nullptr; });
    if (rows != 1) return false;
  }
  return true;
}
static_assert(screen_handlers_complete(), "every screen opcode needs exactly one handler");

}  // namespace

void wire_parts() { core::install_screen_handlers(kScreenHandlers); }

}  // namespace interp::main
