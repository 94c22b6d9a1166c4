/*
 * Connects the toolkit's ESC and ^X handling to C++ exceptions. The armed flags and jump buffers
 * live in the shared t_state.
 */
#include "tapeload/screens/levels.h"

#include <poll.h>
#include <unistd.h>

#include "tio/tio.h"

namespace tapeload {
namespace {

// Anything but kEsc selects ^X, so pass only these two levels.
tio_level& toolkit_level(Level level) { return level == Level::kEsc ? t_state.esc : t_state.ctrl_x; }

}  // namespace

ArmedLevel::ArmedLevel(Level level) : level_(level), saved_(toolkit_level(level).enabled) {
  toolkit_level(level).enabled = 1;
}

ArmedLevel::~ArmedLevel() { toolkit_level(level_).enabled = saved_; }

bool level_armed(Level level) { return toolkit_level(level).enabled != 0; }

void jump_if_armed(Level level) {
  if (level_armed(level)) throw LevelJump{level};
}

int guarded(int (*call)(void* context), void* context) {
  // Nothing in this frame changes between the setjmp calls and a jump back.
  if (setjmp(t_state.esc.jump) != 0) throw LevelJump{Level::kEsc};
  // Both buffers are set anew on each call, as they are valid only while this frame lives.
  if (setjmp(t_state.ctrl_x.jump) != 0) throw LevelJump{Level::kCtrlX};
  return call(context);
}

bool terminal_lost() {
  struct pollfd in = {STDIN_FILENO, POLLIN, 0};
  // Timeout 0 never waits; a failed poll counts as a live terminal.
  if (::poll(&in, 1, 0) < 0) return false;
  return (in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace tapeload
