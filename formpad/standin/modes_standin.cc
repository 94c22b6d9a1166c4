// Stand-ins for the pick list, the progress bar and the interactive form
// until they are built: each says so and ends the program with status 1.
#include <cstdio>
#include <cstdlib>

#include "formpad/modes.h"
#include "formpad/term.h"

namespace formpad {
namespace {

[[noreturn]] void not_built(const char* what) {
  leave_terminal();
  std::fprintf(stderr, "%s: %s is not available in this build\n", progname, what);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

int do_list(int, int) { not_built("the pick list"); }
int do_therm(int, int, int, int) { not_built("the progress bar"); }
int do_screen() { not_built("the form"); }

}  // namespace formpad
