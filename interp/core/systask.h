// SYSTASK and the parameter fields of the system routines.
#pragma once

#include <cstdint>

namespace interp::core {

// Host address of parameter field n (a pointer slot of the user page);
// run-time error 35 for a byte that is no parameter field.
std::uint8_t* param_address(int n);

}  // namespace interp::core
