// Stand-in until the process messages land: the status line text goes to
// the terminal between ESC 'd' and GS ESC 'b'; the reset is ESC 'c';
// broadcasts stay as they are.
#include "interp/core/events.h"

#include "interp/core/term_port.h"
#include "interp/term/output.h"

namespace interp::core {

void ev_show_status_line(const char* text, int bell) {
  if (bell != 0) term::term_bell(3);
  term::term_sequence("d");
  term_write_string(text);
  term::term_putc(0x1D);
  term::term_sequence("b");
  out_flush();
}

void term_reset() {
  term::term_sequence("c");
  out_flush();
}

void bc_control(int) {}

}  // namespace interp::core
