// The exchange with the communications administrator: one request written
// to its command pipe, one reply read from this process's own reply pipe.
//
// Files under the KWE root:
//   comm/DAdmincommand     the command pipe, made 0660 when missing: every
//                          interpreter of the installation writes to it
//   comm/DAdminrsp<pid>    this process's reply pipe (pid in five digits),
//                          made afresh 0660 for each exchange and removed
//                          after it
//   comm/DAdminrunning     locked while an administrator runs
//   bin/wirehall           the administrator, started when none runs
//
// No exchange waits without bound: the command pipe is opened without
// waiting and tried again while nobody reads it, and the reply is awaited,
// each for at most KWE_COMMTIMOUT seconds (30 by default).
#pragma once

#include "interp/comm/comm_format.h"

namespace interp::comm {

inline constexpr int kDefaultWaitSeconds = 30;
inline constexpr const char* kWaitVariable = "KWE_COMMTIMOUT";

// A request of this process: its pid and the command set, the rest 0.
comm_admin_request admin_request(AdminCommand command, int line);

// One request and its reply. 0 and the reply's result, or the code of the
// step that failed (pipes 118, 109, 106, 105) after its report.
int comm_admin_exchange(const comm_admin_request& request, comm_admin_reply* reply);
// The exchange's result: the reply's result when it went through.
int admin_call(const comm_admin_request& request, comm_admin_reply* reply = nullptr);

// True while an administrator holds the lock file.
bool admin_running();

// The configured bound of each wait, in seconds.
int admin_wait_seconds();

}  // namespace interp::comm
