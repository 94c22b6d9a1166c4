// Logon and logoff of the file access library (commands 1 and 2; their
// entry points are declared in engine_seams.h): a clean engine state, the
// shared tables attached, the system volume open.
#pragma once

namespace vurn {

// Every item of the per-process state to its empty state, and HOME read.
// 0, or VURN error 50 when HOME is unset or empty.
[[nodiscard]] int logonoff_reset_tables();

}  // namespace vurn
