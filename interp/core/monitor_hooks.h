// What the fetch loop, the error routine and start-up need of the IL
// monitor and the broadcast messages. The core owns the flags
// the loop tests before each instruction (il_loop.cc); the monitor and the
// broadcast part set them and provide the calls. Until those are built,
// interp/standins/monitor_hooks.cc provides calls that do no more than clear
// the flags.
#pragma once

#include <csignal>

namespace interp::core {

// The monitor's `loaded` flag: the loop calls ilmon_step_hook while it is set.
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
