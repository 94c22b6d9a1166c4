// Stand-in until SYSTASK lands: the parameter-field rule, and a raw read
// that takes count bytes (or up to the first pause) from the current port.
#include <poll.h>

#include "interp/core/machine.h"
#include "interp/core/syserr.h"
#include "interp/core/sys_io.h"
#include "interp/core/systask.h"
#include "interp/core/term_port.h"

namespace interp::core {

std::uint8_t* param_address(int n) {
  const bool even = n % 2 == 0 && !(n >= 45 && n <= 67);
  const bool odd_alpha = n % 2 != 0 && n >= 29 && n <= 39;
  if (n < 0 || n >= 126 || !(even || odd_alpha)) il_error(err::kInvalidPointerOffset, n);
  return part() + slot_get(n);
}

int raw_input(std::uint8_t* buffer, int count, int, int timeout) {
  const int fd = term_port_input_fd(term_current_port());
  if (count == 0) count = 256;
  int got = 0;
  while (got < count) {
    pollfd p{fd, POLLIN, 0};
    if (timeout > 0 && ::poll(&p, 1, timeout * 100) <= 0) break;
    if (rt_read(fd, buffer + got, 1) != 1) break;
    ++got;
  }
  page().length = static_cast<std::uint8_t>(got);
  return got < count && timeout > 0 ? 22 : 0;
}

void term_restore_mode(int) {}

}  // namespace interp::core
