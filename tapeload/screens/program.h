// One run of tapeload once the process is logged on and the toolkit has
// started: the main menu under the top level, and the end (spool file and
// tape closed). Returns the exit status: 0 when the user ended the program,
// 1 when a fatal error came before the main menu or the terminal went.
#pragma once

namespace tapeload {

// `device_path`: the tape device of -d, or null for the default.
int run_program(const char* device_path);

}  // namespace tapeload
