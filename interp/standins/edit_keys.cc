// Stand-in for the line editor's key sets: none can be loaded yet.
#include "interp/core/term_port.h"

namespace interp::core {

bool start_load_edit_keys(const char*) { return false; }

}  // namespace interp::core
