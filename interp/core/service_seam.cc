#include "interp/core/service_seam.h"

namespace interp::core {

void program_reset_services() {}
int chooks_init(const char**) { return 0; }  // no servers configured here
void bc_control_restore() {}
void wp_clear_screen_if_taken() {}
void chooks_shutdown() {}
void sort_cleanup() {}
void comm_shutdown() {}
void omt_suspend() {}
void child_died(int) {}
void ev_sigusr1(int) {}
void dbs_close_file(int) {}
// No native system routine is built into the core yet.
bool sys_routine_run(int) { return false; }

}  // namespace interp::core
