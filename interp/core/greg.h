// The G registers G0-G9: the first ten 16-bit words of the user-number
// server's shared user table, shared by every interpreter of the
// installation. G0 is the owner word of G1-G9 (255: free, else the user
// number of the owner). Reads take no lock; every write takes the G
// semaphore with the stop and message signals held.
#pragma once

#include <cstdint>

namespace interp::core {

inline constexpr int kGRegisters = 10;
inline constexpr std::uint16_t kGFree = 255;  // G0 while no user owns G1-G9

// Looks up the G semaphore and attaches the shared user table; 0, or the
// errno of the failure (the table missing counts as ENOENT).
[[nodiscard]] int greg_attach();
// Undoes greg_attach; a write after it raises error 2.
void greg_detach();

// G i (0-9) as an unsigned 16-bit value, read without the semaphore. Error 1
// with i (mode 0) for any other i.
int greg_read(int i);

// G i as an unsigned 16-bit value, or -1 when i is not 0-9 or the table is
// not attached; never raises an error (the IL monitor's watch test).
int greg_peek(int i);

// Stores the low 16 bits of value into G i under the semaphore:
//   1. i outside 0-9: error 1 with i.
//   2. i = 0 and value a non-zero multiple of 255: value := 255.
//   3. G0 free (or naming a user whose process is gone) and i = 0: G0 :=
//      value, the caller takes ownership.
//   4. Else G0 = USER: G i := value.
//   5. Else i != 0: error 3; i = 0 (another user owns G0): nothing changes.
// The semaphore is given back and the signals released before any error.
void greg_store(std::int64_t value, int i);

// greg_store without its errors (the IL monitor's G editor): false, and
// nothing stored, where greg_store would raise one.
[[nodiscard]] bool greg_try_store(std::int64_t value, int i);

// Gives G0 back (G0 := 255) when it holds this process's USER. Called by
// program reset, so also from shutdown; it never waits for the semaphore
// when this process already holds it (a fatal signal inside a write) and
// never raises an error.
void g_lock_release();

// From a fatal signal's handler: G0 := 255 when it holds this process's
// USER, one plain store without the semaphore (only the owner of G0 ever
// changes a G0 that names a living user). Async-signal-safe.
void greg_release_on_fault();

// Holds SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGUSR1 and SIGUSR2 (stop and
// message signals) until the matching release; pairs nest, the outermost
// release brings back the mask that the outermost hold found.
void il_hold_signals();
void il_release_signals();

// Value of the G semaphore (tests and the monitor); -1 without one.
int greg_semaphore_value();

}  // namespace interp::core
