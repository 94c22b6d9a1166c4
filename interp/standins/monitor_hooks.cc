// Stand-in for the IL monitor, the lister and the broadcast messages (see
// interp/core/monitor_hooks.h): a stop request is dropped and the program
// runs on, a pending broadcast is forgotten, and the listing mode says that
// the lister is missing.
#include "interp/core/monitor_hooks.h"

#include <cstdio>

#include "interp/core/runtime.h"

namespace interp::core {

void ilmon_step_hook() { g_ilmon_loaded = 0; }
void ev_show_pending() { g_broadcast_pending = 0; }

bool monitor_use_allowed() { return g_settings.monitor_enable || g_monitor_attached; }

void monitor_stop_at_current_location() { g_ilmon_loaded = 1; }

void ilmon_detach() { g_monitor_attached = false; }

int start_listing_mode(int, char**) {
  std::fputs("dmokal: the program lister is not available\n", stderr);
  return 1;
}

}  // namespace interp::core
