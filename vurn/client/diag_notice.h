// What the client interface says when one of its diagnostics (the call
// trace, the accounting report) cannot write its file: a file planted in
// /tmp (a link, a pipe, another user's file) is refused, and the diagnostic
// goes off. That is said once, on standard error and in the installation's
// error log, so nobody is left believing a trace is being written.
#pragma once

#include <string>
#include <string_view>

#include "vurn/names/path_settings.h"

namespace vurn {

// "cannot write <what> to <path> (<reason>): <off>", on standard error and
// as a report in the error log. `err` is the errno of the failure.
void say_diagnostic_refused(std::string_view what, const std::string& path, int err, std::string_view off);

// The switch of one diagnostic and its file: a refused file switches it off
// and is said once in the life of the process.
struct DiagnosticSwitch {
  std::string_view what;  // "the call trace"
  std::string_view off;   // "tracing is off"
  bool on = false;
  bool said = false;
  std::string file = {};

  // The file failed (errno `err`): off, and said unless it was already.
  void refused(int err);
  // While on: the file must be one the diagnostic may write.
  void check();
};

}  // namespace vurn
