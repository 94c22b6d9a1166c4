// The IL monitor: the debugger inside every interpreter process.
//
// While the monitor is loaded (the core's g_ilmon_loaded, monitor_hooks.h)
// the fetch loop calls ilmon_step_hook before every instruction. The hook
// asks the stop test whether to stop before this instruction: the run mode,
// the goto target, the instruction break, the trap table and the watch
// table decide. On a stop the monitor takes the terminal through its own
// port pair 4/5 (the user's terminal, or a terminal of another process
// attached on request), keeps the machine-state bytes that its own input
// disturbs, switches the screen and runs the command loop until a command
// resumes; then it puts back what it kept and the instruction executes.
//
// Ways in: option -t (a location to stop at), ^D typed while monitor use is
// allowed (-I), the offer after a run-time error, and an attach message from
// another process of the same user. Ways out: the resume commands, U (the
// monitor unloaded), Q (the program ended as by an unhandled ESCAPE), a
// detach message and shutdown.
//
// The stop test reads only integers of the machine: it allocates nothing,
// and string watches use the interpreter's work string.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace interp::monitor {

// Run modes.
inline constexpr int ILMON_RUN = 0;        // only target, break, traps and watches stop
inline constexpr int ILMON_STEP = 1;       // also counts statement boundaries
inline constexpr int ILMON_TRACE = 2;      // a trace line at each statement; a key stops
inline constexpr int ILMON_MICROSTEP = 3;  // also counts instructions
inline constexpr int ILMON_STOP = 4;       // stops before the next instruction

// Stop reasons: the word of the status line.
inline constexpr int kStopBreak = 0;
inline constexpr int kStopTrap = 1;
inline constexpr int kStopWatch = 2;

inline constexpr int kTrapEntries = 5;
inline constexpr int kWatchEntries = 5;

// A trap stops execution before the instruction at exactly its location.
struct trap_entry {
  int enabled;  // 0 or 1
  int pvol;
  int lib;
  int prog;
  int seg;
  int byte;
};

// Watch kinds.
inline constexpr int kWatchNumeric = 1;  // N0-N63, 64 REC, 65 REM
inline constexpr int kWatchAlpha = 2;    // an alpha register (its number in alpha_names())
inline constexpr int kWatchBuffer = 3;   // a field of a buffer
inline constexpr int kWatchFlag = 4;     // F0-F9
inline constexpr int kWatchSysvar = 5;   // a system variable (its number in sysvar_names())
inline constexpr int kWatchGreg = 6;     // G0-G9
// Watch states.
inline constexpr int kWatchOff = 0;
inline constexpr int kWatchArmed = 1;
inline constexpr int kWatchFired = 2;
// Buffer types of a buffer watch.
inline constexpr int kBufferNumber = 1;
inline constexpr int kBufferString = 2;
inline constexpr int kWatchValueBytes = 24;
inline constexpr int kWatchStringMax = 20;

struct watch_entry {
  int state;        // kWatchOff, kWatchArmed, kWatchFired
  int kind;         // 0 in an entry never edited
  int which;        // register, buffer (1-9 of " RZXYWSTUV"), flag, G, or the
                    // number 1.. of an alpha register or a variable in its list
  int offset;       // kWatchBuffer: offset in the buffer, 0-255
  int length;       // kWatchBuffer of kBufferNumber: bytes of the field, 1-6
  int buffer_type;  // kWatchBuffer: kBufferNumber or kBufferString
  char relation;    // '=' fires on equal; anything else on a difference
  int location;     // byte offset in the partition (not for N26-N63, G)
  // A 64-bit number for kinds 1, 4, 5 and 6; a NUL-terminated string of at
  // most 20 characters for kind 2 and string buffers; `length` raw bytes
  // for number buffers.
  std::uint8_t value[kWatchValueBytes];
};

// The monitor's state, one per process, zero at start. `loaded` is the
// core's g_ilmon_loaded (the loop's flag) and `enabled` the -I setting
// g_settings.monitor_enable, which an attach sets too.
struct ilmon_state {
  int run_mode;
  // The goto target; goto_pvol -1: none (no location matches it).
  int goto_pvol;
  int goto_lib;
  int goto_prog;
  int goto_seg;
  int goto_byte;
  int count;  // shared by the goto target and the two step modes
  int ibreak_on;
  int ibreak_opcode;
  int stop_reason;
  int leave;     // a command resumed execution
  int in_input;  // the command loop waits for a command
  int saved_port;
  int slave_print_off;  // slave printing switched off for the stop
  int kbd_unlocked;     // the program's keyboard lock lifted for the stop
  std::uint16_t tty_saved;
  termios tty_save;
  termios tty_work;
  int requester_pid;  // the process that attached a terminal; 0 none
  termios remote_save;
  termios remote_work;
  // Machine-state bytes as found at the stop; the command input changes
  // them, the resume puts them back.
  std::uint8_t saved_char;
  std::uint8_t saved_field_flag;
  std::uint8_t saved_length;
  std::uint8_t saved_status;
  std::int64_t saved_rem;
  std::uint8_t saved_can;
  std::uint8_t saved_esc;
  trap_entry trap_table[kTrapEntries];
  watch_entry watch_table[kWatchEntries];
};

extern ilmon_state g_ilmon;

// The program location as the monitor compares it.
struct Location {
  int pvol;
  int lib;
  int prog;
  int seg;
  int byte;
};
Location current_location();
// Goto target := loc.
void set_goto_target(const Location& loc);

// ---- the stop test (stop.cc) ----

// 1 to stop before the current instruction; sets stop_reason and may reset
// count. In trace mode it writes the trace line and stops only on a key.
int ilmon_should_stop();
int ilmon_trap_hit();
// 1 when an armed watch fires; that entry becomes kWatchFired.
int ilmon_watch_hit();
int ilmon_watch_number(std::int64_t value, const watch_entry& e);
int ilmon_watch_bytes(const watch_entry& e);
int ilmon_watch_string(const char* text, const watch_entry& e);
// The partition byte a watch of kind and which (and offset, for a buffer)
// looks at; -1 for N26-N63 and the G registers (their own storage) and for
// a kind or number that names nothing.
int ilmon_watch_location(int kind, int which, int offset);

// ---- entry and exit (entry.cc) ----

// Steps 3 to 10 of a stop: the terminal taken, the command loop run, all
// put back.
void ilmon_stop();
void ilmon_save_tty();
void ilmon_restore_tty();
void ilmon_screen_enter();
void ilmon_screen_leave();
// Current port := saved_port; the adapter as it was at the stop.
void ilmon_restore_port();
// Everything the stop changed on the terminal put back (screen, modes,
// slave printing, port); each step only once. Every way out of a stop runs
// it.
void ilmon_leave_terminal();
// The machine-state bytes kept at the stop put back.
void ilmon_restore_bytes();
// A terminal of process pid as ports 4/5; SIGUSR2 to pid when refused.
void ilmon_attach(int pid, const char* tty_path);
// True while the command loop runs (inside a stop).
bool ilmon_stopped();

// The trace line of the statement at the program counter on the terminal's
// status line (only at a statement boundary).
void ilmon_trace_line();
// The statement at the program counter as the lister shows it.
const std::string& ilmon_disassemble_current();

// ---- the displays (displays.cc) ----
//
// Each clears the screen first, except where said.

void ilmon_show_alpha();
void ilmon_show_alpha_hex();
// The buffer named by letter with its two pointers and the page of its
// current pointer; the buffer's current pointer slot, or 0 (and nothing
// shown) for a letter that names no buffer.
int ilmon_show_buffer(char letter);
// The current segment's code with the instruction at the program counter
// marked.
void ilmon_show_il_page();
void ilmon_show_numerics();
void ilmon_show_flags();  // F0-F9 and G0-G9
void ilmon_show_files();
void ilmon_show_variables();
// The open local volumes, four to a row; "More..." waits for a key when
// they fill the screen (ESCAPE or CANCEL ends the display).
void ilmon_show_volumes();
void ilmon_show_traps();
void ilmon_show_track_buffers();
void ilmon_show_watches();
// A watch entry's location ("N5", "R[3](2)", "STATUS" ...) and value as the
// watch table shows them.
std::string ilmon_watch_location_text(const watch_entry& e);
std::string ilmon_watch_value_text(const watch_entry& e);

// A name a watch picks from a list, with the partition byte it watches.
struct NamedPlace {
  std::string_view name;
  int location;
};
// The alpha registers in the monitor's order (KEY first, then DATE, A ..
// E2) and the system variables: a watch's `which` is the number 1.. of its
// name in the list.
inline constexpr int kAlphaNames = 17;
const NamedPlace* alpha_names();
const NamedPlace* sysvar_names();
int sysvar_name_count();

// ---- the editors and prompts (editors.cc, tables.cc) ----
//
// Every editor shows its display first and walks its fields: after a
// field STATUS decides: 1 (CANCEL) back one field, CANCEL on the first
// ending the editor; 2 (ESCAPE) ends it; 0 the next field. CHAR, LENGTH,
// STATUS, ESC, CAN and REM are edited in the copies kept at the stop.

// The E command with its second character c.
void ilmon_edit(char c);
// The goto prompts from field first (0 PVOL, 2 PROG, 3 SEG, 4 BYTE) on the
// status line; true when the last field ended with STATUS 0 (the command
// then resumes at the goto target).
bool ilmon_goto_prompts(int first);
// A number typed in place of current (shown with format, at most width
// characters, digits of base), read again after a bell until it is one; the
// number whatever key ended the input.
int ilmon_prompt_number(int base, const char* format, int width, int current);
int ilmon_prompt_hex2(int current);
int ilmon_prompt_dec1(int current);
int ilmon_prompt_dec2(int current);
int ilmon_prompt_dec3(int current);
// The two bytes of the pointer slot at user page byte slot, typed as four
// hexadecimal digits and stored as typed.
void ilmon_edit_pointer(int slot);
// One byte under the edit mask "Z3".
void ilmon_edit_byte(std::uint8_t* address);
void ilmon_edit_traps();
void ilmon_edit_watches();
// The questions of a watch's location (kind, register, buffer field ...).
void ilmon_edit_location(watch_entry& e);
// Lists names under title from row 12; their count.
int ilmon_list_names(const NamedPlace* names, int count, const char* title);
// IB: the opcode to stop before, FF switching the break off.
void ilmon_ibreak_prompt();

// ---- the command loop (commands.cc) ----

// Reads and runs commands until one resumes (leave set).
void ilmon_command_loop();
void ilmon_status_line();
void ilmon_help();
// The 256 bytes at bytes dumped at row 6-21 with addresses from first; the
// byte at offset mark1 in attribute 8, at mark2 in attribute 12 (256 or
// more: no mark).
void ilmon_show_page(const std::uint8_t* bytes, int first, int mark1, int mark2);
void ilmon_mark_bytes(int mark1, int mark2, const std::uint8_t* bytes);
// ilmon_show_page for code: any address, no bound of the partition.
void ilmon_show_code_page(const std::uint8_t* bytes, int first, int mark);


// ---- what the core calls through its monitor hooks
// (interp/core/monitor_hooks.h), and start-up ----

void ilmon_step_hook();
bool monitor_use_allowed();
void monitor_stop_at_current_location();
void ilmon_detach();
bool ilmon_stop_requested();
// Start-up, before the first program runs: the monitor takes attach
// requests, and with -t it is loaded with that location as its target.
void ilmon_start_up();

}  // namespace interp::monitor
