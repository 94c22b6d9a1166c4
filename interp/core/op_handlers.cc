/*
 * Keeps the live dispatch table and overlays screen handlers at start-up.
 */
#include "interp/core/op_handlers.h"

namespace interp::core {

// Constant initialization means no later initializer can overwrite installed handlers.
constinit std::array<Handler, 256> g_op_handlers = kCoreHandlers;

void install_screen_handlers(std::span<const HandlerRow> rows) {
  for (const HandlerRow& row : rows)
    if (is_screen_opcode(row.code) && row.run != nullptr) g_op_handlers[row.code] = row.run;
}

}  // namespace interp::core
