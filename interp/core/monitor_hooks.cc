/*
 * Stores the monitor's function table and forwards calls through it; install_monitor_hooks must
 * run first, because the pointers start out null.
 */
#include "interp/core/monitor_hooks.h"

namespace interp::core {

MonitorHooks g_monitor_hooks{};

void install_monitor_hooks(const MonitorHooks& hooks) { g_monitor_hooks = hooks; }

bool monitor_use_allowed() { return g_monitor_hooks.use_allowed(); }
void monitor_stop_at_current_location() { g_monitor_hooks.stop_at_current_location(); }
void ilmon_detach() { g_monitor_hooks.detach(); }
bool ilmon_stop_requested() { return g_monitor_hooks.stop_requested(); }

}  // namespace interp::core
