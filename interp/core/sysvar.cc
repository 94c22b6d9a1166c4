#include "interp/core/sysvar.h"

#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "interp/core/partition.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_port.h"
#include "interp/data/usernum_client.h"

namespace interp::core {

std::int64_t sysvar_read(int b) {
  switch (b) {
    case sv::kUser:
      page().no_range_check = 1;
      return g_machine.user;
    case sv::kOrig:
      page().no_range_check = 1;
      return g_machine.orig;
    case sv::kOper:
      page().no_range_check = 1;
      return g_machine.oper;
    case sv::kKbc:
      out_flush();
      return kbd_poll();
    default:
      return part()[b & 0xFF];
  }
}

void il_let_sysvar(int b, std::int64_t value) {
  b &= 0xFF;
  const auto low = static_cast<std::uint8_t>(value);
  switch (b) {
    case sv::kOrig:
      g_machine.orig = static_cast<std::uint16_t>(value);
      page().orig = low;
      break;
    case sv::kOper:
      g_machine.oper = static_cast<std::uint16_t>(value);
      page().oper = low;
      // 1 updated, 0 the number is not in use, -2 no server (reported by
      // the client as error 52, once): nothing more to do for any of them.
      (void)::request_oper_number(g_machine.user, g_machine.oper);
      break;
    default:
      // USER keeps its full number: only the byte changes.
      if (buf_is_pointer_var(b))
        ptr_slot_reload(b, low);
      else
        part()[b] = low;
      break;
  }
  if (b == sv::kKbc && low == 0) {
    term_clear_typeahead();
    (void)tty_ioctl_flush_input(term_port_input_fd(term_current_port()));
  }
}

}  // namespace interp::core
