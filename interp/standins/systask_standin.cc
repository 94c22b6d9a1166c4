// Stand-in until SYSTASK lands: the parameter-field rule alone.
#include "interp/core/systask.h"

#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "interp/core/syserr.h"

namespace interp::core {

std::uint8_t* param_address(int n) {
  const bool field = n >= 0 && n < 126 && !(n >= 45 && n <= 67) && (n % 2 == 0 || (n >= 29 && n <= 39));
  if (!field) il_error(err::kInvalidPointerOffset, n);
  return page_address(part()[n + 1], part()[n]);
}

}  // namespace interp::core
