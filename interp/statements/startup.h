// Start-up of the interpreter program: the numbered start-up stages, the
// start program, and the loop run until the program ends.
#pragma once

namespace interp::statements {

// Start-up stages 1-4; returns once the first program is current.
void init_runtime(char** argv, char** envp);
// 1 on success, 0 after reporting an error.
int open_start_program(char** argv, char** envp);
int init_g_semaphore();
void user_number_error(int result);
// Runs the loop from the current location until the program ends, then shuts
// down: a longjmp to the restart point with the stop flag set ends it, any
// other runs the loop again at the location made current.
[[noreturn]] void inter_run_loop();
// Runs the interpreter: what main does after choosing the mode.
[[noreturn]] int inter_main(int argc, char** argv, char** envp);

}  // namespace interp::statements
