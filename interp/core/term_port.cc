/*
 * Holds one process-wide table of terminal functions and passes the core's calls on to it,
 * arguments and results unchanged. install_term_port has to run before the first of the other
 * calls, since none of them tests its pointer for null.
 */
#include "interp/core/term_port.h"

namespace interp::core {
namespace {

TermPort g_port{};

}  // namespace

// Copies the whole table, so the caller's object may be a temporary. A second call replaces every
// entry.
void install_term_port(const TermPort& port) { g_port = port; }

void out_flush() { g_port.out_flush(); }
void out_string(const char* s, int mode, int reg) { g_port.out_string(s, mode, reg); }
void term_write_string(const char* text) { g_port.write_string(text); }
void term_cursor_at(int row, int col) { g_port.cursor_at(row, col); }
void term_erase_to_eol() { g_port.erase_to_eol(); }
void term_keyboard_unlock_if_locked() { g_port.keyboard_unlock_if_locked(); }
int term_port_input_fd(int port) { return g_port.port_input_fd(port); }
int term_current_port() { return g_port.current_port(); }
int kbd_poll() { return g_port.kbd_poll(); }
void term_port0_to_devnull() { g_port.port0_to_devnull(); }
void term_clear_typeahead() { g_port.clear_typeahead(); }
void term_idle_lock() { g_port.idle_lock(); }
void term_refresh_adapter() { g_port.refresh_adapter(); }
void term_shutdown_reset(bool capslock) { g_port.shutdown_reset(capslock); }
void port_restore_original() { g_port.restore_original(); }
// Adds just an indirect call, so what may run inside the signal handler depends on the installed
// function.
void port_restore_after_fault() { g_port.restore_after_fault(); }
void dev_slave_print_on() { g_port.slave_print_on(); }
void dev_slave_print_off() { g_port.slave_print_off(); }
void omt_suspend() { g_port.adapter_suspend(); }
int omt_text_output_error() { return g_port.adapter_text_output_error(); }

}  // namespace interp::core
