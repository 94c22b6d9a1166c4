// Process-wide state of the interpreter program: the start-up settings from
// the command line and the environment, the start-up stage, and the flags that
// signal handlers set and the fetch loop and shutdown read. One thread; the
// flags a handler writes are volatile sig_atomic_t.
#pragma once

#include <csignal>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vurn/names/path_settings.h"

namespace interp::core {

// Start-up settings, filled by parse_options and the environment.
struct StartSettings {
  int device = 0;                      // -d
  std::string volume = "/SYSVOL";      // -v
  std::string library = "/SYSLIB";     // -l
  int program = 0;                     // -p
  int user_request_pid = 0;            // -u: take over this process's user number
  bool has_program_name = false;       // -P given
  std::string program_name;            // -P
  std::int64_t initial_n0 = 0;         // -N
  int target_pvol = 0, target_lib = 0, target_prog = 0, target_seg = 0, target_byte = 0;  // -t
  bool monitor_at_start = false;       // -t
  bool monitor_enable = false;         // -I
  bool emulation = false;              // -E, or the terminal model needs the adapter
  int emulation_fd = -1;               // the "/dev/tty" descriptor of -E
  std::FILE* trace = nullptr;          // -D
  bool server_mode = false;            // -s or KWE_SERVER
  // Server mode with standard output no terminal: no control sequence is
  // written there; the screens go out as lines of text.
  bool plain_output = false;
};

// Process state flags.
struct ProcessState {
  volatile std::sig_atomic_t stage = 1;            // start-up stage; 0 once running
  volatile std::sig_atomic_t stop = 0;             // ends il_run after this instruction
  volatile std::sig_atomic_t shutdown_pending = 0; // a signal or message asked for the end
  volatile std::sig_atomic_t terminate_request = 0;  // exit status 7
  volatile std::sig_atomic_t terminating_signal = 0;
  volatile std::sig_atomic_t fatal_signal = 0;     // shutdown ends in abort()
  bool logged_on = false;
  volatile std::sig_atomic_t logon_running = 0;    // inside the library's logon
  bool user_number_obtained = false;
  bool start_failed = false;                       // no program has run: the start failed
  volatile std::sig_atomic_t callunix_child = 0;   // pid of a running CALLUNIX command
  volatile std::sig_atomic_t callunix_running = 0;  // a host command runs (CALLUNIX in progress)
  mode_t saved_umask = 0;
  bool umask_saved = false;
  int stderr_dup = -1;
  int idle_timeout_s = 0;                          // keyboard idle time-out
  int stop_key_1 = 0, stop_key_2 = 0;              // 0: no stop key
  std::uint32_t option_word_start = 0;             // process option word at start-up
  std::uint32_t option_word = 0;
  bool host_variant_sco = false;                   // KWE_UNIX=SCO
  bool paging = false;                             // KWE_PAGING
  bool ignore_crnl = false;                        // KWE_IGNORE_CRNL
  bool range_check_pages = false;                  // KWE_RANGE
  bool capslock = false;                           // KWE_CAPSLOCK=1
  int msg_timeout_s = 2;                           // KWE_MSGTIMOUT
  int broadcast_delay = 0;                         // KWE_BMDELAY
  std::string root = vurn::kDefaultKwe;            // KWE (vurn::kwe_root)
  std::string login_name;
  char** envp = nullptr;
};

extern StartSettings g_settings;
extern ProcessState g_proc;

// The one word the IL loop tests before each dispatch. Every flag that asks
// for the loop's attention (the stop, the monitor loaded, broadcasts
// pending, the stop key, a child ended) is set through set_attention, which
// raises the word too (async-signal-safe); the attention point clears it,
// services the flags and raises it again while one of them stays set.
extern volatile std::sig_atomic_t g_attention;
inline void set_attention(volatile std::sig_atomic_t& flag) {
  flag = 1;
  g_attention = 1;
}

// The one restart point; run-time errors, ESCAPE, the stop key and terminate
// messages return to it. restart_set is true while it may be jumped to.
extern sigjmp_buf g_restart_point;
extern volatile std::sig_atomic_t g_restart_set;
[[noreturn]] void restart_longjmp(int value);

// Set by the stop key's handler; the fetch loop's attention point calls
// stop_key_service, which reads the second key: the second stop key asks
// for the stop, any other rings the bell.
extern volatile std::sig_atomic_t g_stop_key_pending;
void stop_key_service();

// True in a child detached by RELEASE TERMINAL.
bool is_detached_child();

}  // namespace interp::core
