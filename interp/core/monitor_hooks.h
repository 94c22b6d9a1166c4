// What the fetch loop, the error routine, the key reader and start-up need
// of the IL monitor. The core owns the flags the loop services at its
// attention point (il_loop.cc); the monitor and the broadcast messages set
// them through set_attention (runtime.h), so that the loop's one attention
// word is raised too. The monitor (interp/monitor) lies above the core, so
// the core calls it through this table, which the program fills at start-up
// (interp/main/wiring.cc); the functions below call through it.
#pragma once

#include <csignal>

namespace interp::core {

// The monitor's `loaded` flag: the loop calls ilmon_step_hook before every
// instruction while it is set.
extern volatile std::sig_atomic_t g_ilmon_loaded;
// Broadcast texts wait to be shown.
extern volatile std::sig_atomic_t g_broadcast_pending;
// A terminal of another process is attached to the monitor (ports 4/5).
extern bool g_monitor_attached;

struct MonitorHooks {
  void (*step)();
  bool (*use_allowed)();
  void (*stop_at_current_location)();
  void (*detach)();
  bool (*stop_requested)();
};
// The table the program filled. The step is called through it in place:
// while the monitor is loaded the loop calls it before every instruction,
// and a forwarding call of the core's would be one more call each time.
extern MonitorHooks g_monitor_hooks;
// Fills the table; every member must be set.
void install_monitor_hooks(const MonitorHooks& hooks);

// Before an instruction while the monitor is loaded: the stop test, and at a
// stop the monitor's command loop until a command resumes.
inline void ilmon_step_hook() { g_monitor_hooks.step(); }
// Monitor use is allowed (option -I or an attach) and the monitor is not
// already stopped: ^D and the run-time error offer may enter it.
bool monitor_use_allowed();
// Loads the monitor to stop before the next instruction, its goto target
// the current location (^D, the error offer).
void monitor_stop_at_current_location();
// Detach a monitor attached from another terminal (shutdown, message).
void ilmon_detach();
// True when the loaded monitor waits to stop, or a stop must end (its
// terminal was detached): a key read interrupted by a signal then ends with
// LF, so that the stop comes before the next instruction (or the monitor's
// own command read gives up).
bool ilmon_stop_requested();

}  // namespace interp::core
