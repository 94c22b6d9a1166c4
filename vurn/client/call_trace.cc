/*
 * Formats a request block and a return block for a command packet and appends them to a file while
 * the trace is on. The command table supplies the name and the printer of the return globals;
 * switch, file and user number are process-wide. The return block reads the status globals as they
 * stand, so it has to be built before another command changes them.
 */
#include "vurn/client/call_trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "vurn/client/accounting.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/command_table.h"
#include "vurn/client/diag_notice.h"
#include "vurn/host/appendf.h"
#include "vurn/host/diag_file.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

DiagnosticSwitch g_trace{.what = "the call trace", .off = "tracing is off"};
int g_user = -1;

std::string default_file(int user) {
  std::string name;
  appendf(name, "/tmp/vurn%d", user);
  return name;
}

// What the trace shows of a command is in its row of the command table.
void newline_only(std::string& out, const vurn_packet&) { out += '\n'; }

// A packet without a row in the table still gets a block, with an empty list of globals and the
// name "?".
TraceLineFn globals_of(const vurn_packet& pk) {
  const CommandInfo* row = command_of(pk);
  return row != nullptr ? row->trace_globals : newline_only;
}

const char* name_of(const vurn_packet& pk) {
  const CommandInfo* row = command_of(pk);
  return row != nullptr ? row->name.data() : "?";
}

}  // namespace

void trace_write(const std::string& block) {
  // A file refused (a link, a pipe, another user's file) switches tracing
  // off, said once.
  if (g_trace.on && !diag_append(g_trace.file, block)) g_trace.refused(errno);
}

bool trace_on() { return g_trace.on; }
int trace_user() { return g_user; }
void trace_note_user(int user) { g_user = user; }
const std::string& trace_file() { return g_trace.file; }

// The user number only forms the default file name here; the number shown in the blocks comes from
// trace_note_user.
void trace_enable(int user) {
  const char* name = std::getenv("TRACELOG");
  g_trace.file = name != nullptr && *name != '\0' ? std::string(name) : default_file(user);
  g_trace.on = true;
  g_trace.check();
}

void trace_reset() {
  g_trace.on = false;
  g_trace.said = false;
  g_trace.file.clear();
  g_user = -1;
}

// TRACELOG is not consulted again: user 12 gets /tmp/vurn12 even if the first file came from the
// environment.
void trace_move_to_user(int user) {
  if (!g_trace.on) return;
  g_user = user;
  g_trace.file = default_file(user);
}

std::string trace_request_block(const vurn_packet& pk, int pid) {
  std::string out;
  out.append(77, '-').push_back('\n');
  appendf(out, "CMD| cif_%s() pid [%d] userno[%d]\n", name_of(pk), pid, g_user);
  out += "----\n    Arguments Passed\n    ";
  trace_request_lines(out, pk);
  return out;
}

std::string trace_return_block(const vurn_packet& pk, bool success, int pid) {
  std::string out;
  appendf(out, "\nRET| %s cif_%s() pid [%d] userno [%d]| ", success ? "SUCCESS!" : "FAILED!", name_of(pk), pid,
          g_user);
  // The bound matters because accounting reduces larger numbers by modulo, which would show and
  // overwrite the time of another command.
  if (acct_on() && pk.pk_cmd < kCmdCount) acct_print_time(static_cast<Cmd>(pk.pk_cmd), out);
  out += "\n----\n";
  if (c_status == kPkVurnError)
    appendf(out, "c_status = %-4d c_errcode = %-4d c_io_errcode = %-4d\n", c_status, c_errcode, c_io_errcode);
  else
    appendf(out, "c_status = %-4d c_errcode = %-4d\n", c_status, c_errcode);
  out += "    Return Globals Set:\n    ";
  globals_of(pk)(out, pk);
  out.append(78, '-').push_back('\n');
  return out;
}

}  // namespace vurn

void cif_prntcpkt(const vurn_packet& pk) noexcept {
  vurn::AcctScope acct(Cmd::kPrntcpkt);
  // The block is built even when the trace is off, since trace_write makes the test; asking
  // trace_on first saves that work.
  vurn::trace_write(vurn::trace_request_block(pk, static_cast<int>(::getpid())));
}

void cif_prntretpkt(const vurn_packet& pk, int success) noexcept {
  // Building and writing are timed under this command, while the time printed in the block belongs
  // to the command in pk.
  vurn::AcctScope acct(Cmd::kPrntretpkt);
  vurn::trace_write(vurn::trace_return_block(pk, success != 0, static_cast<int>(::getpid())));
}
