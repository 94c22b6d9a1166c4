#include "tools/mokalpath/verifier.h"

#include "vurn/host/host_command.h"

namespace mokalpath {

void Verifier::verify(const std::string& path) {
  if (disabled_ || !report_.reports(kReportVerifier)) return;
  report_.flush();
  const char* const argv[] = {"keyaudit", "-i", path.c_str(), nullptr};
  const int status = vurn::run_host_command(argv, vurn::HostRun::kWait);
  if (status < 0) {
    report_.host_error("keyaudit system call failed");
    fatal_exit();
  }
  if (status == 0) return;
  report_.line(" %s: system keyaudit returned error - disable further calls\n", kProgram);
  disabled_ = true;
}

}  // namespace mokalpath
