// Programs that run parts of the interpreter without its main (the fuzz
// targets and the benchmarks): the parts are wired, as the program does
// first thing, before anything of theirs runs. A static initialiser of this
// file, which each such program links as an object of its own, so that it
// is always there.
#include "interp/main/wiring.h"

namespace {

[[maybe_unused]] const bool g_wired = (interp::main::wire_parts(), true);

}  // namespace
