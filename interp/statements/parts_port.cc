/*
 * Holds the single process-wide table of calls into higher parts, null until start-up installs it.
 */
#include "interp/statements/parts_port.h"

namespace interp::statements {
namespace {

PartsPort g_parts{};

}  // namespace

void install_parts_port(const PartsPort& port) { g_parts = port; }
const PartsPort& parts_port() { return g_parts; }

}  // namespace interp::statements
