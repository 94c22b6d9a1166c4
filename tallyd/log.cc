#include "tallyd/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace tallyd {
namespace {

bool g_debug = false;

void vlog(const char* format, std::va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  std::fprintf(stderr, "tallyd: %s\n", text);
}

}  // namespace

void log(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vlog(format, args);
  va_end(args);
}

void debug(const char* format, ...) {
  if (!g_debug) return;
  std::va_list args;
  va_start(args, format);
  vlog(format, args);
  va_end(args);
}

void set_debug(bool on) { g_debug = on; }
bool debugging() { return g_debug; }

const char* ctime_text(long when) {
  const std::time_t t = when;
  const char* text = std::ctime(&t);
  return text != nullptr ? text : "?\n";
}

}  // namespace tallyd
