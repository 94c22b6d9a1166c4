// Transfer of control between programs as far as start-up, the error restart
// and the ESCAPE path need it: target normalisation, transfer without return,
// the ESCAPE path and program reset.
#pragma once

namespace interp::core {

// Normalises a transfer target (all three in and out).
void trof_target(int& pvol, int& lib, int& prog);
// Transfer without return to program prog of the current library.
void trof_goto(int prog);
// The ESCAPE path by the value of ESC. Returns only when an armed ESCAPE
// vector took over (the location is then current); otherwise it jumps to the
// restart point.
void trof_escape();
// Error 10, mode 0.
[[noreturn]] void no_when_vector();
// Brings the machine back to a clean state before program 0 runs.
void program_reset();
// System routine -n reached by a transfer (negative program number).
void sys_gosub(int pvol, int lib, int n);

}  // namespace interp::core
