#include "vurn/client/diag_notice.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vurn/host/appendf.h"
#include "vurn/host/diag_file.h"
#include "vurn/names/path_settings.h"

namespace vurn {
namespace {

std::string login_name() {
  passwd entry {};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  std::string uid;
  appendf(uid, "%u", static_cast<unsigned>(::getuid()));
  return uid;
}

}  // namespace

std::string errlog_path() {
  const char* env = std::getenv("KWE_ERRLOG");
  if (env != nullptr && *env != '\0') return env;
  return path_settings().kwe + "/log/kwe_errlog";
}

void say_diagnostic_refused(std::string_view what, const std::string& path, int err, std::string_view off) {
  std::string message;
  appendf(message, "cannot write %.*s to %s (%s): %.*s", static_cast<int>(what.size()), what.data(), path.c_str(),
          std::strerror(err), static_cast<int>(off.size()), off.data());
  std::fprintf(stderr, "VURN: %s\n", message.c_str());
  std::fflush(stderr);
  // A report in the error log's own shape, written in one piece.
  char date[32] = "";
  char time[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  if (::localtime_r(&now, &local) != nullptr) {
    (void)std::strftime(date, sizeof date, "%m/%d/%y", &local);
    (void)std::strftime(time, sizeof time, "%H:%M:%S", &local);
  }
  std::string report;
  appendf(report, "\nKWE SYSTEM ERROR: VURN %s\nLogin: %s Pid %d %s %s\n", message.c_str(), login_name().c_str(),
          static_cast<int>(::getpid()), date, time);
  shared_log_append(errlog_path(), report);
}

void DiagnosticSwitch::refused(int err) {
  on = false;
  if (said) return;
  said = true;
  say_diagnostic_refused(what, file, err, off);
}

void DiagnosticSwitch::check() {
  if (on && !diag_usable(file)) refused(errno);
}

}  // namespace vurn
