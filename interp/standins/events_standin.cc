// Stand-in until the process-message part lands: broadcasts stay as they are.
#include "interp/core/events.h"

namespace interp::core {

void bc_control(int) {}

}  // namespace interp::core
