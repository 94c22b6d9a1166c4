// Process messages and the other-user functions (the part that delivers
// them is built apart; only what SYSTASK needs is declared here).
#pragma once

namespace interp::core {

// The host's broadcast messages to this terminal off (0) or restored (1).
void bc_control(int mode);

}  // namespace interp::core
