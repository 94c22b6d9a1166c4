// What the client interface says when one of its diagnostics (the call
// trace, the accounting report) cannot write its file: a file planted in
// /tmp (a link, a pipe, another user's file) is refused, and the diagnostic
// goes off. That is said once, on standard error and in the installation's
// error log, so nobody is left believing a trace is being written.
#pragma once

#include <string>
#include <string_view>

namespace vurn {

// The error log: KWE_ERRLOG, or "log/kwe_errlog" under the KWE root.
std::string errlog_path();

// "cannot write <what> to <path> (<reason>): <off>", on standard error and
// as a report in the error log. `err` is the errno of the failure.
void say_diagnostic_refused(std::string_view what, const std::string& path, int err, std::string_view off);

}  // namespace vurn
