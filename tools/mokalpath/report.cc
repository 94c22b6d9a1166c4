/*
 * Writes findings and error texts to the report's two streams, and ends the process through one
 * exit path that runs a replaceable hook first.
 */
#include "tools/mokalpath/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mokalpath {
namespace {

void (*g_fatal_hook)() = nullptr;

}  // namespace

void Report::line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
}

void Report::diagnostic(const char* format, ...) {
  std::fprintf(err_, "%s: ", kProgram);
  va_list args;
  va_start(args, format);
  std::vfprintf(err_, format, args);
  va_end(args);
}

void Report::host_error(std::string_view text) {
  // Saved first, because the flush below may change errno; the flush puts earlier report lines
  // ahead of this message.
  const int err = errno;
  std::fflush(out_);
  std::fprintf(err_, "%.*s: %s\n", static_cast<int>(text.size()), text.data(), std::strerror(err));
}

void Report::flush() {
  std::fflush(out_);
  std::fflush(err_);
}

void set_fatal_hook(void (*hook)()) { g_fatal_hook = hook; }

void fatal_exit() {
  if (g_fatal_hook != nullptr) g_fatal_hook();
  std::fflush(nullptr);
  std::exit(1);
}

}  // namespace mokalpath
