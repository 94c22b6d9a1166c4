// What the core needs of the parts built on it: the steps of shutdown that
// belong to them, the owners of children, the messages between
// interpreters, the communication lines behind the text channels of TFA
// 254, and the printer, sort and RELEASE TERMINAL statements of the data
// opcodes. (The terminal layer has a table of its own, term_port.h; DBS
// too, dbs_port.h; the IL monitor monitor_hooks.h.) Those parts lie above
// the core, so it calls them through this table, which the program fills at
// start-up (interp/main/wiring.cc); the functions below call through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace interp::core {

struct Services {
  // Shutdown steps (shutdown.cc).
  void (*bc_control_restore)();
  void (*wp_clear_screen_if_taken)();
  void (*chooks_shutdown)();
  void (*sort_cleanup)();
  void (*comm_shutdown)();
  // Owners of children (children.cc).
  bool (*chooks_claim_child)(pid_t pid, int status);
  bool (*comm_claim_child)(pid_t pid, int status);
  // Messages between interpreters.
  void (*ev_sigusr1)(int sig);
  void (*ev_show_pending)();
  // Communication lines.
  int (*comm_line_open)(int line);
  int (*comm_open_line)(int line, const char* name);
  int (*comm_close_line)(int line);
  int (*comm_read)(int line, char* buffer, const std::uint8_t* terminators, int maximum);
  int (*comm_write)(int line, const char* buffer, int length, int terminator);
  int (*comm_backspace)(int line);
  int (*comm_rewind)(int line);
  int (*comm_wind)(int line);
  int (*comm_eof)(int line);
  int (*comm_control)(int line, int function, std::uint8_t* data);
  // Printers, RELEASE TERMINAL, sorting.
  int (*dev_assign_printer)(int n);
  int (*dev_assign_default)();
  void (*dev_release)();
  int (*release_terminal)();
  void (*sort_put_tag)(int n, const std::uint8_t* key, std::size_t room, int mode, int flag);
  void (*sort_put_numtag)(std::int64_t n, std::int64_t value);
  int (*sort_get_next)(int n);
  // The word-processing machine's transfer mode.
  bool (*wp_transfer_mode)();
};
// Fills the table; every member must be set.
void install_services(const Services& services);

// Shutdown steps: host broadcasts back on; the screen cleared when the
// word-processing machine took the terminal over (its transfer mode); the
// hook servers, sort files and communication lines ended.
void bc_control_restore();
void wp_clear_screen_if_taken();
void chooks_shutdown();
void sort_cleanup();
void comm_shutdown();
// Owners of children (children.h): a hook server or a communication line
// that ended takes its pid and wait status; false for any other pid.
bool chooks_claim_child(pid_t pid, int status);
bool comm_claim_child(pid_t pid, int status);
// SIGUSR1: notes that messages have arrived (nothing else).
void ev_sigusr1(int sig);
// Drains the messages that arrived, then shows queued broadcast texts when
// the terminal output is idle.
void ev_show_pending();
// Communications lines, the text channels of the pseudo-area 254. Each
// returns its condition code (0 success); the line data calls also set
// c_strl and c_term.
int comm_line_open(int line);
int comm_open_line(int line, const char* name);
int comm_close_line(int line);
int comm_read(int line, char* buffer, const std::uint8_t* terminators, int maximum);
int comm_write(int line, const char* buffer, int length, int terminator);
int comm_backspace(int line);
int comm_rewind(int line);
int comm_wind(int line);
int comm_eof(int line);
int comm_control(int line, int function, std::uint8_t* data);
// The printer and RELEASE TERMINAL statements of the data opcodes. Results:
// 1 success, 0 failure (the opcode branches on 0), STATUS set.
int dev_assign_printer(int n);
int dev_assign_default();
void dev_release();
int release_terminal();
// SORT: a key tag of n bytes from key (address mode mode, whose area holds
// room bytes from key on); a numeric tag. FETCH: the next sorted record.
void sort_put_tag(int n, const std::uint8_t* key, std::size_t room, int mode, int flag);
void sort_put_numtag(std::int64_t n, std::int64_t value);
int sort_get_next(int n);
// The word-processing transfer flag: while it is set the line carries a
// document, so ^D is data and no broadcast is drawn.
bool wp_transfer_mode();

}  // namespace interp::core
