// Calls that start-up, program reset and shutdown make into parts of the
// interpreter built elsewhere (terminal broadcast control, hook servers,
// sort files, communications, data statements, SAKS, line compression;
// DBS has an interface of its own, interp/core/dbs_port.h). Each is
// defined by the part that owns it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace interp::core {

// Start-up: hook servers; 0 or the error number (72-76) with the server name.
int chooks_init(const char** server_name);
// System routine -4: open, call or close a hook server by F0.
void chooks_syscall();
// Start-up of the data statements: the volume handles, then the DBS
// access-record file number and the communication state word.
void start_reset_volume_handles();
void start_reset_data_state();
// Shutdown steps.
void bc_control_restore();
// Step 6: the screen cleared when the word-processing machine took the
// terminal over (its transfer mode).
void wp_clear_screen_if_taken();
void chooks_shutdown();
void sort_cleanup();
void comm_shutdown();
void omt_suspend();
// The errno of the first screen text that plain output lost; 0 none.
int omt_text_output_error();
// Owners of children (children.h): a hook server or a communication line
// that ended takes its pid and wait status; false for any other pid.
bool chooks_claim_child(pid_t pid, int status);
bool comm_claim_child(pid_t pid, int status);
// SIGUSR1: drain this process's messages.
void ev_sigusr1(int sig);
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
// The device, sort and RELEASE TERMINAL statements of the data opcodes.
// Results: 1 success, 0 failure (the opcode branches on 0), STATUS set.
void dev_slave_print_on();
void dev_slave_print_off();
int dev_assign_printer(int n);
int dev_assign_default();
void dev_release();
int release_terminal();
// SRM 23: printer n of the printers file described in out (its number's
// low byte, a 0 byte, its device path or command, its type letter at byte
// 82): 0, or 1 when n is not configured (out untouched).
inline constexpr int kPrinterInfoBytes = 83;
inline constexpr int kPrinterInfoTypeByte = 82;
int dev_printer_info(int n, std::uint8_t* out);
// RELEASE TERMINAL: the printer reservation of user `from` passes to user
// `to` (nothing when none is held).
void dev_note_position(int from, int to);
// SYSTASK 9: device control by STATUS (the result replaces it).
void devc_control();
// Start-up: the printer and device steps of program reset.
void dev_reset_steps();
// Sorting: a new sort set up in the directory chosen by d (-1: the named
// sort file in KEY), STATUS 0 or 10; the host sort run over the tags
// written, its output opened for reading; that output opened again (STATUS
// 0, 10 or 11).
void sort_init(int d);
void sort_run();
void sort_open_output();
// A key tag of n bytes from key (address mode mode, whose area holds room
// bytes from key on); a numeric tag.
void sort_put_tag(int n, const std::uint8_t* key, std::size_t room, int mode, int flag);
void sort_put_numtag(std::int64_t n, std::int64_t value);
int sort_get_next(int n);
// The SAKS key-file function F1: 0 or the SAKS status (128 and above: a
// track read or write failed, which saks_error reports as run-time error 19
// with the function, file and node of that call).
int saks_call();
void saks_error();
// Communications administrator: delete or configure (256 bytes of settings)
// the line named name; the exchange's result.
int comm_admin_delete(const char* name);
int comm_admin_configure(const char* name, const std::uint8_t* settings);
// Line compression and window routines, by their function number: rotate C1
// left, expand a line, compress a line, display a window, re-read the
// current record, rotate C1 right.
void qv_upasswd();
void qv_expndln();
void qv_compln();
void qv_dispwin();
void qv_readrec();
void qv_spasswd();
// System routine -236, the word-processing machine (function F0).
void wp_machine();
// The word-processing transfer flag: while it is set the line carries a
// document, so ^D is data and no broadcast is drawn.
bool wp_transfer_mode();

}  // namespace interp::core
