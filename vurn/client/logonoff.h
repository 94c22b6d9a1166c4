// Logon and logoff of the file access library (commands 1 and 2): a clean
// engine state, the shared tables attached, the system volume open.
#pragma once

#include "vurn/l_vurnpkt.h"

namespace vurn {

// Logon (command 1; pk_opt = the caller's pid) and logoff (command 2).
void logonoff_logon(vurn_packet& pk);
void logonoff_logoff();

// Every item of the per-process state to its empty state, and HOME read.
// 0, or VURN error 50 when HOME is unset or empty.
[[nodiscard]] int logonoff_reset_tables();

}  // namespace vurn
