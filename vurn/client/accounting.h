// Accounting of the client interface: calls and processor time per command
// number (entry 0 is the total since accounting started), written as a
// report when the process logs off. Switched on by cif_init when VURNACCT is
// set; the stubs account every call, and the return-globals step and the two
// trace blocks count as commands 75 to 77.
#pragma once

#include <string>

#include "vurn/l_cmdnum.h"

namespace vurn {

bool acct_on();
// Switches accounting on (when off) with the report file ACCTLOG, or
// "/tmp/acct%d" of `user` when ACCTLOG is unset or empty. A file that
// cannot be written there leaves accounting off and is said once on
// standard error and in the error log.
void acct_enable(int user);
// Release terminal: the report file becomes "/tmp/acct%d" of the new user
// and the table starts afresh. Nothing when accounting is off.
void acct_move_to_user(int user);
const std::string& acct_file();
// Back to the state of a process that never logged on: off, no file, the
// table cleared.
void acct_reset();

// Zeroes the table and starts entry 0.
void acct_init();
// One more call of `cmd`, timed from now.
void acct_start(Cmd cmd);
// Ends the timing of `cmd` and adds it to its total.
void acct_stop(Cmd cmd);
// Time of `cmd` so far, as the trace shows it: "time = %6.2f secs ".
void acct_print_time(Cmd cmd, std::string& out);
// Stops entry 0 and writes the report file anew.
void acct_report();
// The report text as acct_report writes it (entry 0 not stopped).
std::string acct_report_text();

// Accounts one call of `cmd` for the life of the guard when accounting is on.
class AcctScope {
 public:
  explicit AcctScope(Cmd cmd) : cmd_(cmd), on_(acct_on()) {
    if (on_) acct_start(cmd_);
  }
  ~AcctScope() {
    if (on_) acct_stop(cmd_);
  }
  AcctScope(const AcctScope&) = delete;
  AcctScope& operator=(const AcctScope&) = delete;

 private:
  Cmd cmd_;
  bool on_;
};

}  // namespace vurn
