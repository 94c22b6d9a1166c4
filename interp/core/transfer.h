// Transfer of control between programs: target normalisation, LOAD, GOSUB
// (to a program and local), RETURN with the GOSUB stack, the WHEN vectors,
// the ESCAPE and CANCEL paths, the nested IL call, and program reset with
// the registry of reset steps that other parts of the interpreter fill.
//
// Every function here works on the synced program counter (g_loop.pc) and
// leaves the next location there; handlers sync before calling and return
// g_loop.pc.
#pragma once

#include <cstdint>
#include <span>

namespace interp::core {

// Normalises a transfer target (all three in and out): programs of the
// system libraries 0 and 63 are reached as negative numbers; a negative
// number's library (63 or 0 of volume 0) follows from its low byte.
void trof_target(int& pvol, int& lib, int& prog);
// Transfer without return (LOAD; the first transfer at start-up). Program 0
// of any library is reached through program reset.
void trof_goto(int prog);
// Pushes a return entry for the synced location, then as trof_goto. Error 53
// (nothing pushed) with 32 entries in use.
void trof_gosub(int prog);
// Local GOSUB (9D): the branch operand at the synced location.
void il_local_gosub();
// RETURN (8E): error 7 on an empty stack. Disarms the WHEN vectors armed in
// the subroutine left; a nested call's entry ends that call's loop.
void il_return();
// WHEN kind GO TO (DA) and WHEN kind LOAD (DB); error 24 for a bad kind.
void il_whengo();
void il_whenld();
// The ESCAPE path by the value of ESC. Returns only when an armed ESCAPE
// vector took over (the location is then current); otherwise it jumps to the
// restart point.
void trof_escape();
// The CANCEL path by the value of CAN; returns with the next location.
void trof_cancel();
// Error 10, mode 0.
[[noreturn]] void no_when_vector();

// Runs IL program prog as a subroutine of native code (the nested IL call):
// pushes a return entry for the synced location marked as nested, transfers
// to prog and runs a loop of its own. Returns 0 when the program's RETURN
// popped that entry (the location is restored); 1 when a stop request ended
// the loop, which stays pending so that the enclosing loop ends after its
// current instruction. A run-time error leaves through the restart point, so
// the native caller must hold nothing that needs a destructor.
int il_nested_call(int prog);
// Runs the IL instructions in code (at most 255 bytes) through the loop as a
// subroutine of native code, as il_nested_call runs a program: a return
// entry for the synced location, marked as nested, then the code and a
// RETURN behind it. Errors inside the code are reported at the synced
// location, where the native caller was called. 0 when the code ran to its
// end (the location is restored); 1 when a stop request ended the loop,
// which stays pending (the location is restored too). Not re-entrant beyond
// the depth of the GOSUB stack.
int il_code_run(std::span<const std::uint8_t> code);

// ---- program reset ----

// Brings the machine back to a clean state before program 0 runs; also the
// first step of shutdown. Registers, buffers, pointers and the open-file
// table stay as they are.
void program_reset();

// The steps of program reset that belong to other parts of the interpreter,
// in the order they run among the core's own steps:
//   core     PRIVG := 0, option word := its start-up value
//   kDevices printer port off, RELEASE DEVICE
//   kModes   named-output sort mode, raw mode of port 0, on-demand hook servers
//   core     WHEN vectors disarmed, ESC := 0, CAN := 0
//   kLocks   record locks, device channel
//   core     arithmetic and GOSUB stacks emptied
//   kData    DBS descriptors of files 1-31, SAVE snapshots
//   core     G0 given back
//   kAreas   SAKS work area, memory segments
//   core     channels closed and cleanup in the file access library
//   kTerminal session tty modes of port 0, raw mode of the current port,
//            keyboard unlock; skipped in a child detached by RELEASE TERMINAL
enum class ResetStep : std::uint8_t { kDevices, kModes, kLocks, kData, kAreas, kTerminal };
inline constexpr int kResetSteps = 6;
inline constexpr int kResetHooksPerStep = 4;

using ResetHook = void (*)();
// Adds hook to step: the hooks of a step run in the order they were added;
// adding one twice keeps one. False when the step is full.
[[nodiscard]] bool program_reset_hook(ResetStep step, ResetHook hook);
// Removes a hook (a part shut down, or a test); false when it was not there.
bool program_reset_unhook(ResetStep step, ResetHook hook);

// ---- system routines ----

// A negative program number goes to the system routine dispatcher (with
// the volume and library that trof_target chose): a native routine, or IL
// program 256 + n. The dispatcher lies above the core
// (interp/statements/sys_gosub.cc); the program installs it at start-up
// (interp/main/wiring.cc), before anything runs.
using SysGosub = void (*)(int pvol, int lib, int n);
void install_sys_gosub(SysGosub dispatch);

}  // namespace interp::core
