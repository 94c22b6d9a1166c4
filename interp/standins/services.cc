// Stand-in for the services of parts not built yet (see
// interp/core/services.h).
#include "interp/core/services.h"

#include "interp/core/syserr.h"

namespace interp::core {

// RELEASE TERMINAL is not built: its opcode, once decoded, is reported
// as not executable.
int release_terminal() { il_error(err::kIllegalInstruction, 0x89); }

}  // namespace interp::core
