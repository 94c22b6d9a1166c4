/*
 * Turns off a diagnostic whose file cannot be used and passes the reason to the user. check()
 * hands errno to refused(), which returns early once said is set.
 */
#include "vurn/client/diag_notice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vurn/host/appendf.h"
#include "vurn/host/diag_file.h"
#include "vurn/names/path_settings.h"

namespace vurn {

void say_diagnostic_refused(std::string_view what, const std::string& path, int err, std::string_view off) {
  std::string message;
  appendf(message, "cannot write %.*s to %s (%s): %.*s", static_cast<int>(what.size()), what.data(), path.c_str(),
          std::strerror(err), static_cast<int>(off.size()), off.data());
  std::fprintf(stderr, "VURN: %s\n", message.c_str());
  std::fflush(stderr);
  shared_log_report(errlog_path(), message);
}

void DiagnosticSwitch::refused(int err) {
  // Cleared before said is tested, so a switch turned on again goes off silently at the next
  // failure.
  on = false;
  if (said) return;
  said = true;
  say_diagnostic_refused(what, file, err, off);
}

void DiagnosticSwitch::check() {
  if (on && !diag_usable(file)) refused(errno);
}

}  // namespace vurn
