// Start-up of the interpreter program: options, the numbered start-up
// stages, the start program, the signal handlers and the idle time-out.
#pragma once

namespace interp::core {

void parse_options(int argc, char** argv);
[[noreturn]] void inter_usage(char** argv);
void open_trace_file();
// Start-up stages 1-4; returns once the first program is current.
void init_runtime(char** argv, char** envp);
// 1 on success, 0 after reporting an error.
int open_start_program(char** argv, char** envp);
int init_g_semaphore();
void user_number_error(int result);
void load_time_count();
void install_signal_handlers();
// The stop-key pair from KWE_STOP.
void read_stop_keys();
// Runs the loop from the current location until the program ends, then shuts
// down: a longjmp to the restart point with the stop flag set ends it, any
// other runs the loop again at the location made current.
[[noreturn]] void inter_run_loop();
// Runs the interpreter: what main does after choosing the mode.
[[noreturn]] int inter_main(int argc, char** argv, char** envp);

}  // namespace interp::core
