// Stand-in for the services of parts not built yet (see
// interp/core/services.h): no servers configured, nothing to release.
#include "interp/core/services.h"

#include "interp/core/syserr.h"
#include "interp/statements/sys_routines.h"

namespace interp::core {

int chooks_init(const char**) { return 0; }  // no servers configured here
void chooks_shutdown() {}
void sort_cleanup() {}
// No hook servers: no child is theirs.
bool chooks_claim_child(pid_t, int) { return false; }
// The statements of devices, sorting and RELEASE TERMINAL are not built:
// their opcodes, once decoded, are reported as not executable.
int dev_assign_printer(int) { il_error(err::kIllegalInstruction, 0xD0); }
int dev_assign_default() { il_error(err::kIllegalInstruction, 0xD0); }
void dev_release() { il_error(err::kIllegalInstruction, 0xD1); }
int release_terminal() { il_error(err::kIllegalInstruction, 0x89); }
void sort_put_tag(int, std::uint8_t*, int, int) { il_error(err::kIllegalInstruction, 0xCC); }
void sort_put_numtag(std::int64_t, std::int64_t) { il_error(err::kIllegalInstruction, 0xCC); }
int sort_get_next(int) { il_error(err::kIllegalInstruction, 0xCD); }
// The owner of sorting is not built: the system routine that reached it is
// not available (error 64 with its number).
void sort_init(int) { sys_routine_missing(); }
void sort_run() { sys_routine_missing(); }
void sort_open_output() { sys_routine_missing(); }

}  // namespace interp::core
