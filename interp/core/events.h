// Process messages as the system routines see them: the terminal status
// line and its switch-off, the host's broadcasts to this terminal.
#pragma once

namespace interp::core {

// The text on the terminal's status line; bell: ring three times first.
void ev_show_status_line(const char* text, int bell);
// Native terminal: ESC 'c' and a flush; on the terminal adapter the status
// line is switched off.
void term_reset();
// The host's broadcast messages to this terminal off (0) or restored (1).
void bc_control(int mode);

}  // namespace interp::core
