// The machine's part of start-up: options, the signal handlers, the stop
// keys and the idle time-out. The start-up stages that use them are in
// interp/statements/startup.h.
#pragma once

namespace interp::core {

void parse_options(int argc, char** argv);
[[noreturn]] void inter_usage(char** argv);
void open_trace_file();
void load_time_count();
void install_signal_handlers();
// The stop-key pair from KWE_STOP.
void read_stop_keys();

}  // namespace interp::core
