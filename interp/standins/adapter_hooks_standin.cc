// Stand-in until the terminal adapter lands: it keeps no render state to forget.
#include "interp/term/adapter_hooks.h"

namespace interp::term {

void omt_raw_mode() {}

}  // namespace interp::term
