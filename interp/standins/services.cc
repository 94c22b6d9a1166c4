// Stand-in for the services of parts not built yet (see
// interp/core/services.h): no servers configured, nothing to release.
#include "interp/core/services.h"

#include "interp/core/syserr.h"
#include "interp/statements/sys_routines.h"

namespace interp::core {

int chooks_init(const char**) { return 0; }  // no servers configured here
void chooks_shutdown() {}
void sort_cleanup() {}
void comm_shutdown() {}
// No hook servers and no communication lines: no child is theirs.
bool chooks_claim_child(pid_t, int) { return false; }
bool comm_claim_child(pid_t, int) { return false; }
// No communications lines: none is open, and every line call finds its line
// missing (condition 6).
int comm_line_open(int) { return 0; }
int comm_open_line(int, const char*) { return 6; }
int comm_close_line(int) { return 6; }
int comm_read(int, char*, const std::uint8_t*, int) { return 6; }
int comm_write(int, const char*, int, int) { return 6; }
int comm_backspace(int) { return 6; }
int comm_rewind(int) { return 6; }
int comm_wind(int) { return 6; }
int comm_eof(int) { return 6; }
int comm_control(int, int, std::uint8_t*) { return 6; }
// The statements of devices, sorting and RELEASE TERMINAL are not built:
// their opcodes, once decoded, are reported as not executable.
void dev_slave_print_on() { il_error(err::kIllegalInstruction, 0xC9); }
void dev_slave_print_off() { il_error(err::kIllegalInstruction, 0xCA); }
int dev_assign_printer(int) { il_error(err::kIllegalInstruction, 0xD0); }
int dev_assign_default() { il_error(err::kIllegalInstruction, 0xD0); }
void dev_release() { il_error(err::kIllegalInstruction, 0xD1); }
int release_terminal() { il_error(err::kIllegalInstruction, 0x89); }
void sort_put_tag(int, std::uint8_t*, int, int) { il_error(err::kIllegalInstruction, 0xCC); }
void sort_put_numtag(std::int64_t, std::int64_t) { il_error(err::kIllegalInstruction, 0xCC); }
int sort_get_next(int) { il_error(err::kIllegalInstruction, 0xCD); }
// The owners of sorting, SAKS and the communications administrator are not
// built: the system routine that reached them is not available (error 64
// with its number).
void sort_init(int) { sys_routine_missing(); }
void sort_run() { sys_routine_missing(); }
void sort_open_output() { sys_routine_missing(); }
int saks_call() { sys_routine_missing(); }
void saks_error() { sys_routine_missing(); }
int comm_admin_delete(const char*) { sys_routine_missing(); }
int comm_admin_configure(const char*, const std::uint8_t*) { sys_routine_missing(); }

}  // namespace interp::core
