// Stand-in for the services of parts not built yet (see
// interp/core/services.h).
#include "interp/core/services.h"

#include "interp/core/syserr.h"

namespace interp::core {

// The statements of devices and RELEASE TERMINAL are not built:
// their opcodes, once decoded, are reported as not executable.
int dev_assign_printer(int) { il_error(err::kIllegalInstruction, 0xD0); }
int dev_assign_default() { il_error(err::kIllegalInstruction, 0xD0); }
void dev_release() { il_error(err::kIllegalInstruction, 0xD1); }
int release_terminal() { il_error(err::kIllegalInstruction, 0x89); }

}  // namespace interp::core
