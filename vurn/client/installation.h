// What a program tells its user when it cannot log on: which installation
// it looked at (KWE and MOKALPATH, or the defaults it took for them) and
// what is missing or wrong there, with the path and the host's reason.
// Every program that logs on reports a failed logon through these, so the
// same fault reads the same everywhere.
#pragma once

#include <string>

namespace vurn {

// The failure a report explains: a VURN error code of the logon (c_errcode,
// with c_io_errcode as the host's errno), or no user-number server for an
// interpreter, which asks the server for its user number before it logs on.
inline constexpr int kNoUserNumberServer = -2;

// The report's lines, each ended by a line feed.
std::string installation_report(int errcode, int io_errcode);

// The report on standard error, each line led by "program: ".
void report_installation(const char* program, int errcode, int io_errcode);

}  // namespace vurn
