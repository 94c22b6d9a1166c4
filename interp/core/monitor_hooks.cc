#include "interp/core/monitor_hooks.h"

namespace interp::core {
namespace {

MonitorHooks g_hooks{};

}  // namespace

void install_monitor_hooks(const MonitorHooks& hooks) { g_hooks = hooks; }

void ilmon_step_hook() { g_hooks.step(); }
bool monitor_use_allowed() { return g_hooks.use_allowed(); }
void monitor_stop_at_current_location() { g_hooks.stop_at_current_location(); }
void ilmon_detach() { g_hooks.detach(); }
bool ilmon_stop_requested() { return g_hooks.stop_requested(); }

}  // namespace interp::core
