// mokal: the MOKAL interpreter (also started as dmokal and brisander).
#include <cstring>

#include "interp/main/wiring.h"
#include "interp/monitor/listing_mode.h"
#include "interp/statements/startup.h"
#include "vurn/host/stdout_check.h"

int main(int argc, char** argv, char** envp) {
  interp::main::wire_parts();
  // Under the name dmokal (whatever directory it was started from, as the
  // link beside the program in the build tree or an installation) the
  // program lists instead of running, before any terminal or interpreter
  // set-up.
  if (argc > 0) {
    const char* slash = std::strrchr(argv[0], '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : argv[0], "dmokal") == 0)
      return vurn::stdout_exit_status("dmokal", interp::monitor::listing_main(argc, argv));
  }
  interp::statements::inter_main(argc, argv, envp);
}
