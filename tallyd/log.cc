/*
 * Formats every log line in vlog, which writes it to standard error or, once a path is set,
 * appends it to that file. Limited kinds first count their lines per time window and pass on only
 * the first ones.
 */
#include "tallyd/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "vurn/host/diag_file.h"

namespace tallyd {
namespace {

bool g_debug = false;
std::string g_log_file;  // empty: standard error

void vlog(const char* format, std::va_list args) {
  // Longer text is cut to 1023 characters.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  if (g_log_file.empty()) {
    std::fprintf(stderr, "tallyd: %s\n", text);
    return;
  }
  vurn::shared_log_append(g_log_file, std::string("tallyd: ") + text + "\n");
}

}  // namespace

void log_to_file(std::string path) { g_log_file = std::move(path); }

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

void LimitedLog::log(const char* format, ...) {
  const long now = static_cast<long>(std::time(nullptr));
  // In a window begun at second 100, the eleventh line is only counted until 159; a line at 160
  // writes that count first, then itself. A clock set back also starts a new window.
  if (now - window_start_ >= kWindowSeconds || now < window_start_) {
    flush();
    window_start_ = now;
    written_ = 0;
  }
  if (written_ >= kBurst) {
    ++left_out_;
    return;
  }
  ++written_;
  std::va_list args;
  va_start(args, format);
  vlog(format, args);
  va_end(args);
}

void LimitedLog::flush() {
  if (left_out_ == 0) return;
  // Qualified, since the member log would find the window still expired and call flush again
  // without end.
  tallyd::log("%ld more %s not logged", left_out_, what_);
  left_out_ = 0;
}

LimitedLog g_invalid_log("invalid messages");
LimitedLog g_refused_log("refused requests");
LimitedLog g_unread_log("lines about unread replies");

void log_flush_limited() {
  for (LimitedLog* kind : {&g_invalid_log, &g_refused_log, &g_unread_log}) kind->flush();
}

void set_debug(bool on) { g_debug = on; }
bool debugging() { return g_debug; }

const char* ctime_text(long when) {
  const std::time_t t = when;
  const char* text = std::ctime(&t);
  return text != nullptr ? text : "?\n";
}

}  // namespace tallyd
