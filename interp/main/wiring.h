// The start-up wiring of the interpreter: what the lower parts call through
// tables and hooks of their own, installed here by the top of the program,
// so that no part's library needs a symbol of a part above it.
#pragma once

namespace interp::main {

// Installs every table row and hook the parts need; the program calls it
// first thing, before anything runs. Calling it again installs the same.
void wire_parts();

}  // namespace interp::main
