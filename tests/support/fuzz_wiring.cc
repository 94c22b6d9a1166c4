// The fuzz targets run parts of the interpreter without its main: the
// parts are wired, as the program does first thing, before libFuzzer
// starts (a static initialiser of this file, which each target links as an
// object of its own, so that it is always there).
#include "interp/main/wiring.h"

namespace {

[[maybe_unused]] const bool g_wired = (interp::main::wire_parts(), true);

}  // namespace
