// Volume-table debugging: with KWE_DEBUG_VOLTBL set at attach, the volume
// operations check the shared volume table and this process's local volume
// map before and after they run. The first check that finds anything wrong
// writes its findings and a dump of both tables to the debug log, and
// checking stops for the rest of the process.
#pragma once

namespace vurn {

inline constexpr char kDebugVoltblLog[] = "/tmp/debug_voltbl";
// Where the log goes: kDebugVoltblLog; tests point it elsewhere.
extern const char* debug_voltbl_path;

// Reads KWE_DEBUG_VOLTBL and notes numvols (at attach).
void shm_debug_setup();
// One check, labelled "<phase> <what>" ("begin openvol_ma").
void shm_debug_check(const char* phase, const char* what);
// Stops checking (at detach).
void shm_debug_close();

}  // namespace vurn
