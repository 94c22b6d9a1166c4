// One row per thing a part above provides to a part below it.
#include "interp/main/wiring.h"

#include <algorithm>
#include <array>

#include "interp/comm/comm_lines.h"
#include "interp/core/dbs_port.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/op_handlers.h"
#include "interp/core/services.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/data/usernum_client.h"
#include "interp/dbs/dbs.h"
#include "interp/devices/device_control.h"
#include "interp/devices/printer.h"
#include "interp/hooks/hook_servers.h"
#include "interp/monitor/monitor.h"
#include "interp/relterm/release_terminal.h"
#include "interp/saks/saksio.h"
#include "interp/sort/sort.h"
#include "interp/statements/broadcasts.h"
#include "interp/statements/messages.h"
#include "interp/statements/ops_display.h"
#include "interp/statements/parts_port.h"
#include "interp/statements/sys_routines.h"
#include "interp/term/byte_source.h"
#include "interp/term/idle_lock.h"
#include "interp/term/omt_render.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/wp/wp_machine.h"
#include "interp/wp/wp_wire.h"

namespace interp::main {
namespace {

using core::HandlerRow;

// ---- the screen statements' opcodes ----

constexpr HandlerRow kScreenHandlers[] = {
    {0xA0, &statements::op_tab},
    {0xA1, &statements::op_display_control},
    {0xA2, &statements::op_enter_format},
    {0xA3, &statements::op_edit_format},
    {0xA4, &statements::op_home},
    {0xA5, &statements::op_clear},
    {0xA6, &statements::op_enter},
    {0xA7, &statements::op_edit},
    {0xA8, &statements::op_reject},
    {0xA9, &statements::op_display_control_n},
    {0xAA, &statements::op_stay},
    {0xAB, &statements::op_back},
    {0xAC, &statements::op_attribute},
    {0xAD, &statements::op_display_char},
    {0xAE, &statements::op_display_char_n},
    {0xAF, &statements::op_display_format},
    {0xC0, &statements::op_display},
    {0xC1, &statements::op_display_literal},
    {0xC2, &statements::op_pad},
    {0xC5, &statements::op_nl},
    {0xC6, &statements::op_formfeed},
    {0xDC, &statements::op_cursor_at},
};

// Each screen opcode gets one handler, and nothing else is installed.
constexpr bool screen_handlers_complete() {
  // The loop below proves only that listed opcodes have a row, so a surplus row for a code outside
  // the list would pass it; comparing the sizes catches that. The table has 22 rows, so the core's
  // list must hold 22 codes as well.
  if (std::size(kScreenHandlers) != std::size(core::kScreenOpcodes)) return false;
  // Goes through the core's list and not the table, so that a code added to the core without a row
  // here is found: its count comes out 0.
  for (const std::uint8_t code : core::kScreenOpcodes) {
    // A row with a null handler is not counted, so it is treated like a missing one.
    const auto rows = std::count_if(std::begin(kScreenHandlers), std::end(kScreenHandlers),
                                    [code](const HandlerRow& r) { return r.code == code && r.run != nullptr; });
    // A count of 0 means no usable row, 2 or more a duplicate. If the row for 0xDC were mistyped
    // as 0xC6, the sizes would still agree, but 0xC6 would count 2 and the check would fail here.
    if (rows != 1) return false;
  }
  return true;
}
// Evaluated while compiling, so a gap in the table stops the build and does not wait for a program
// to run the opcode.
static_assert(screen_handlers_complete(), "every screen opcode needs exactly one handler");

// ---- the core's ports ----

constexpr core::TermPort kTermPort = {
    .out_flush = &term::out_flush,
    .out_string = &term::out_string,
    .write_string = &term::term_write_string,
    .cursor_at = &term::term_cursor_at,
    .erase_to_eol = &term::term_erase_to_eol,
    .keyboard_unlock_if_locked = &term::term_keyboard_unlock_if_locked,
    .port_input_fd = &term::term_port_input_fd,
    .current_port = &term::term_current_port,
    .kbd_poll = &term::kbd_poll,
    .port0_to_devnull = &term::term_port0_to_devnull,
    .clear_typeahead = &term::term_clear_typeahead,
    .idle_lock = &term::kbd_idle_lock,
    .refresh_adapter = &term::term_refresh_adapter,
    .shutdown_reset = &term::term_shutdown_reset,
    .restore_original = &term::port_restore_all,
    .restore_after_fault = &term::port_restore_after_fault,
    .slave_print_on = &term::dev_slave_print_on,
    .slave_print_off = &term::dev_slave_print_off,
    .adapter_suspend = &term::omt_suspend_adapter,
    .adapter_text_output_error = &term::omt_text_write_error,
};

// The initializers must follow the order in which core::Services declares its members, or the
// build fails; a new service goes in at its declared place. chooks_claim_child answers true only
// for the pid of a hook server and frees that server's entry, closing both pipes, so asking has an
// effect.
constexpr core::Services kServices = {
    .bc_control_restore = &statements::bc_control_restore,
    .wp_clear_screen_if_taken = &wp::wp_clear_screen_if_taken,
    .chooks_shutdown = &hooks::chooks_shutdown,
    .sort_cleanup = &sort::sort_cleanup,
    .comm_shutdown = &comm::comm_shutdown,
    .chooks_claim_child = &hooks::chooks_claim_child,
    .comm_claim_child = &comm::comm_claim_child,
    .ev_sigusr1 = &statements::ev_sigusr1,
    .ev_show_pending = &statements::ev_show_pending,
    .comm_line_open = &comm::comm_line_open,
    .comm_open_line = &comm::comm_open_line,
    .comm_close_line = &comm::comm_close_line,
    .comm_read = &comm::comm_read,
    .comm_write = &comm::comm_write,
    .comm_backspace = &comm::comm_backspace,
    .comm_rewind = &comm::comm_rewind,
    .comm_wind = &comm::comm_wind,
    .comm_eof = &comm::comm_eof,
    .comm_control = &comm::comm_control,
    .dev_assign_printer = &devices::dev_assign_printer,
    .dev_assign_default = &devices::dev_assign_default,
    .dev_release = &devices::dev_release,
    .release_terminal = &relterm::release_terminal,
    .sort_put_tag = &sort::sort_put_tag,
    .sort_put_numtag = &sort::sort_put_numtag,
    .sort_get_next = &sort::sort_get_next,
    .wp_transfer_mode = &wp::wp_transfer_mode,
};

// The table has static storage, like the other ports here, so its address stays valid after
// wire_parts returns. The member is delete_record because delete is a keyword of C++.
constexpr core::DbsPort kDbsPort = {
    .open_acr = &dbs::dbs_open_acr,
    .close_file = &dbs::dbs_close_file,
    .is_managed = &dbs::dbs_is_managed,
    .read = &dbs::dbs_read,
    .write = &dbs::dbs_write,
    .delete_record = &dbs::dbs_delete,
    .call = &dbs::dbs_call,
    .status = &dbs::dbs_status,
};

// The compiler checks each function against its member's type, so a changed signature in the
// monitor shows up as an error at this table.
constexpr core::MonitorHooks kMonitorHooks = {
    .step = &monitor::ilmon_step_hook,
    .use_allowed = &monitor::monitor_use_allowed,
    .stop_at_current_location = &monitor::monitor_stop_at_current_location,
    .detach = &monitor::ilmon_detach,
    .stop_requested = &monitor::ilmon_stop_requested,
};

// ---- the statements' port and the system routines of the parts above ----

constexpr statements::PartsPort kPartsPort = {
    .hooks_start = &hooks::chooks_init,
    .devices_reset_steps = &devices::dev_reset_steps,
    .monitor_start_up = &monitor::ilmon_start_up,
    .printer_info = &devices::dev_printer_info,
    .device_control = &devices::devc_control,
};

// The first value is the routine's number without its sign: system routine -4 stands as 4 and
// leads to chooks_syscall, which then chooses open, call or close by F0. The check on the screen
// opcodes does not cover these rows, so keep the numbers distinct by hand.
constexpr statements::SysRoutineRow kSysRoutines[] = {
    {4, &hooks::chooks_syscall},
    {58, &sort::sys_sort_file},
    {60, &sort::sort_open_output},
    {62, &sort::sort_run},
    {63, &sort::sys_sort_init_popped},
    {76, &saks::sys_saks},
    {188, &comm::sys_comm_delete},
    {192, &comm::sys_comm_configure},
    {236, &wp::wp_machine},
    {237, &dbs::sys_line_routine},
};

}  // namespace

// main calls this before it looks at the program's name, so the dmokal listing gets the same
// tables as a normal run. The port rows only hand over addresses: chooks_init, for one, starts the
// configured servers when it is called through hooks_start, not here.
void wire_parts() {
  // The static_assert above has already proved this table complete, so no check is needed at run
  // time.
  core::install_screen_handlers(kScreenHandlers);
  core::install_term_port(kTermPort);
  core::install_services(kServices);
  core::install_dbs_port(kDbsPort);
  core::install_monitor_hooks(kMonitorHooks);
  // Takes a single function, where the calls around it take a table or a port.
  core::install_sys_gosub(&statements::sys_gosub);
  // Must come before inter_main, which main enters after this function returns: the port carries
  // start-up entries such as hooks_start and monitor_start_up.
  statements::install_parts_port(kPartsPort);
  statements::install_sys_routines(kSysRoutines);
  // The user-number client's message sender traces under the statements'
  // message trace flag.
  usernum_process().trace_flags = &statements::g_trace_flags;
}

}  // namespace interp::main
