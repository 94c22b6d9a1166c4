// mokal: the MOKAL interpreter (also started as dmokal and brisander).
#include <cstring>

#include "interp/monitor/listing_mode.h"
#include "interp/statements/startup.h"

int main(int argc, char** argv, char** envp) {
  // Under the exact name dmokal the program lists instead of running,
  // before any terminal or interpreter set-up.
  if (argc > 0 && std::strcmp(argv[0], "dmokal") == 0) return interp::monitor::listing_main(argc, argv);
  interp::core::inter_main(argc, argv, envp);
}
