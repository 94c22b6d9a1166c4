// Stand-in for the services of parts not built yet (see
// interp/core/services.h): no servers configured, nothing to release.
#include "interp/core/services.h"

namespace interp::core {

int chooks_init(const char**) { return 0; }  // no servers configured here
void start_reset_volume_handles() {}
void start_reset_data_state() {}
void wp_clear_screen_if_taken() {}
void chooks_shutdown() {}
void sort_cleanup() {}
void comm_shutdown() {}
void omt_suspend() {}
void child_died(int) {}
void dbs_close_file(int) {}

}  // namespace interp::core
