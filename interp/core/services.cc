/*
 * Forwards the core's calls to the parts built above it through one process-wide table of function
 * pointers. install_services copies the table in; after that each forwarder hands its arguments
 * and result through unchanged, with no test of the pointer. The table must therefore be complete
 * before the first call, including calls from signal handlers and shutdown steps.
 */
#include "interp/core/services.h"

namespace interp::core {
namespace {

// Value-initialised: every pointer is null until install_services runs.
Services g_services{};

}  // namespace

// Copies the whole struct, so the caller's table may be a temporary; a second call replaces every
// entry.
void install_services(const Services& services) { g_services = services; }

void bc_control_restore() { g_services.bc_control_restore(); }
void wp_clear_screen_if_taken() { g_services.wp_clear_screen_if_taken(); }
void chooks_shutdown() { g_services.chooks_shutdown(); }
void sort_cleanup() { g_services.sort_cleanup(); }
void comm_shutdown() { g_services.comm_shutdown(); }
bool chooks_claim_child(pid_t pid, int status) { return g_services.chooks_claim_child(pid, status); }
bool comm_claim_child(pid_t pid, int status) { return g_services.comm_claim_child(pid, status); }
// Installed directly as the SIGUSR1 handler, so the target runs in signal context and must keep to
// async-signal-safe work.
void ev_sigusr1(int sig) { g_services.ev_sigusr1(sig); }
void ev_show_pending() { g_services.ev_show_pending(); }
int comm_line_open(int line) { return g_services.comm_line_open(line); }
int comm_open_line(int line, const char* name) { return g_services.comm_open_line(line, name); }
int comm_close_line(int line) { return g_services.comm_close_line(line); }
int comm_read(int line, char* buffer, const std::uint8_t* terminators, int maximum) {
  return g_services.comm_read(line, buffer, terminators, maximum);
}
int comm_write(int line, const char* buffer, int length, int terminator) {
  return g_services.comm_write(line, buffer, length, terminator);
}
int comm_backspace(int line) { return g_services.comm_backspace(line); }
int comm_rewind(int line) { return g_services.comm_rewind(line); }
int comm_wind(int line) { return g_services.comm_wind(line); }
int comm_eof(int line) { return g_services.comm_eof(line); }
int comm_control(int line, int function, std::uint8_t* data) { return g_services.comm_control(line, function, data); }
int dev_assign_printer(int n) { return g_services.dev_assign_printer(n); }
int dev_assign_default() { return g_services.dev_assign_default(); }
void dev_release() { g_services.dev_release(); }
int release_terminal() { return g_services.release_terminal(); }
void sort_put_tag(int n, const std::uint8_t* key, std::size_t room, int mode, int flag) {
  g_services.sort_put_tag(n, key, room, mode, flag);
}
void sort_put_numtag(std::int64_t n, std::int64_t value) { g_services.sort_put_numtag(n, value); }
int sort_get_next(int n) { return g_services.sort_get_next(n); }
// key_check_monitor asks this first: on true, key 4 (^D) is returned unchanged, before the idle
// lock or monitor stop is considered.
bool wp_transfer_mode() { return g_services.wp_transfer_mode(); }

}  // namespace interp::core
