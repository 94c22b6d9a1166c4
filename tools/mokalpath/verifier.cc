#include "tools/mokalpath/verifier.h"

#include <cstdio>

#include "vurn/host/host_command.h"

namespace mokalpath {
namespace {

// Frozen: the result of a command that could not be run at all.
constexpr int kNotRun = 127;

}  // namespace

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
  disabled_ = true;
  // No verifier on this host (it is not part of the system): a warning, as
  // for a missing account; the tree itself has shown no fault.
  if (status == kNotRun) {
    std::fprintf(stderr, "%s: keyaudit cannot be run, data and directory files are not verified\n", "Warning");
    return;
  }
  report_.line(" %s: system keyaudit returned error - disable further calls\n", kProgram);
}

}  // namespace mokalpath
