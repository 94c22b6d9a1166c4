// Calls that start-up, program reset and shutdown make into parts of the
// interpreter built elsewhere (terminal broadcast control, hook servers,
// sort files, communications, data statements). Until those parts are
// built, interp/standins/services.cc provides these with nothing to release
// or start.
#pragma once

namespace interp::core {

// Start-up: hook servers; 0 or the error number (72-76) with the server name.
int chooks_init(const char** server_name);
// Start-up of the data statements: the volume handles, then the DBS
// access-record file number and the communication state word.
void start_reset_volume_handles();
void start_reset_data_state();
// Shutdown steps.
void bc_control_restore();
void wp_clear_screen_if_taken();
void chooks_shutdown();
void sort_cleanup();
void comm_shutdown();
void omt_suspend();
// SIGCHLD: offers a finished child to the hook servers, then communications.
void child_died(int pid);
// SIGUSR1: drain this process's messages.
void ev_sigusr1(int sig);
// Frees the DBS descriptor of file n.
void dbs_close_file(int n);

}  // namespace interp::core
