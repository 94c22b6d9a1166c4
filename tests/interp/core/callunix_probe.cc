// Runs one host command the way the interpreter does, on whatever terminal
// it is started on: arguments mode, flags and the command line. The
// terminal gets the keyboard input mode first, as at start-up. Writes
// "result=R status=S" and the local flags of the terminal after the call
// ("lflag=HEX") and whether the interpreter's interrupt handler saw the key
// ("stop=0/1") to standard error, and ends with 0.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "interp/core/inter.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/term_port.h"
#include "interp/main/wiring.h"
#include "interp/statements/callunix.h"
#include "interp/term/ports.h"

namespace core = interp::core;
namespace statements = interp::statements;

int main(int argc, char** argv) {
  interp::main::wire_parts();
  if (argc != 4) {
    std::fprintf(stderr, "usage: callunix_probe mode flags command\n");
    return 2;
  }
  if (const char* root = std::getenv("KWE")) core::g_proc.root = root;
  core::g_proc.stage = 0;
  core::g_settings.server_mode = true;
  if (!core::machine_alloc()) return 3;
  core::install_signal_handlers();
  core::g_settings.emulation = interp::term::start_terminal_model_needs_adapter();
  (void)interp::term::start_terminal_adapter();
  int status = -1;
  const int result = statements::sys_callunix(std::atoi(argv[1]), argv[3], 0,
                                        statements::kFlagPlainString | std::atoi(argv[2]), 0, &status);
  termios modes{};
  ::tcgetattr(0, &modes);
  std::fprintf(stderr, "result=%d status=%d lflag=%x stop=%d\n", result, status,
               static_cast<unsigned>(modes.c_lflag), static_cast<int>(core::g_stop_key_pending));
  core::port_restore_original();
  return 0;
}
