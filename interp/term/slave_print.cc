// Slave printing: output switched to the printer port pair (2/3). Where no
// printer is assigned, port 3 is a copy of the terminal's port 1 and the
// terminal's own attached printer takes the output: ESC ; 6 switches it on
// (sent on the printer port, so in 7-bit form) and ESC ; 1 off again (sent
// on the user port, 8-bit). DEVICE ON and OFF, display codes 14 and 15, the
// IL monitor and the idle lock all switch through these two.
#include "interp/core/services.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

namespace interp::term {

namespace {

// Port 3 is the terminal: the printer is the one attached to it.
bool printer_is_terminal() { return port_same_fd(kPortPrinter + 1, kPortUser + 1); }

}  // namespace

bool slave_printing() { return g_term.port == kPortPrinter && printer_is_terminal(); }

void dev_slave_print_on() {
  out_flush();
  g_term.port = term::kPortPrinter;
  if (printer_is_terminal()) {
    term::term_sequence(";6");
    g_term.slave_print = true;
  }
}

void dev_slave_print_off() {
  out_flush();
  if (g_term.port != term::kPortPrinter) return;
  g_term.port = term::kPortUser;
  if (printer_is_terminal()) {
    term::term_sequence(";1");
    g_term.slave_print = false;
  }
}

}  // namespace interp::term
