// Stand-in for the IL monitor (see interp/core/monitor_hooks.h): a stop
// request is dropped and the program runs on.
#include "interp/core/monitor_hooks.h"

#include "interp/core/runtime.h"

namespace interp::core {

void ilmon_step_hook() { g_ilmon_loaded = 0; }

bool monitor_use_allowed() { return g_settings.monitor_enable || g_monitor_attached; }

void monitor_stop_at_current_location() { set_attention(g_ilmon_loaded); }

void ilmon_detach() { g_monitor_attached = false; }

}  // namespace interp::core
