// What the fetch loop, the error routine and start-up need of the IL
// monitor and the broadcast messages. The core owns the flags the loop
// services at its attention point (il_loop.cc); the monitor and the
// broadcast part set them through set_attention (runtime.h), so that the
// loop's one attention word is raised too, and provide the calls. Until the
// monitor is built, interp/standins/monitor_hooks.cc provides calls that do
// no more than clear its flag.
#pragma once

#include <csignal>

namespace interp::core {

// The monitor's `loaded` flag: the loop calls ilmon_step_hook before every
// instruction while it is set.
extern volatile std::sig_atomic_t g_ilmon_loaded;
// Broadcast texts wait to be shown.
extern volatile std::sig_atomic_t g_broadcast_pending;
// A remote monitor attach was authorised (monitor use allowed as with -I).
extern bool g_monitor_attached;

void ilmon_step_hook();
void ev_show_pending();
// Monitor use is allowed: option -I or an authorised attach.
bool monitor_use_allowed();
// Monitor target := the current location; monitor flag := 1.
void monitor_stop_at_current_location();
// Detach a monitor attached from another terminal (shutdown).
void ilmon_detach();

}  // namespace interp::core
