// The server's log: every line goes to standard error as "tallyd: <text>",
// or, for a server that keeps nothing of its caller (-q), is appended to
// its log file.
#pragma once

#include <string>

namespace tallyd {

// From now on every line is appended to `path` in one write (the
// installation's shared log: created for the group, never through a link).
void log_to_file(std::string path);

// Writes "tallyd: " and the formatted text and a newline to the log.
[[gnu::format(printf, 1, 2)]] void log(const char* format, ...);

// As log, but only with the debug option.
[[gnu::format(printf, 1, 2)]] void debug(const char* format, ...);

// Lines that requests from outside can cause as often as they like (invalid
// or refused requests, replies nobody reads): each kind may write at most
// kBurst lines a minute. The lines left out are counted, and the count is
// written as "<n> more <what> not logged" before the next line of the kind
// or at the end (log_flush_limited).
class LimitedLog {
 public:
  static constexpr int kBurst = 10;
  static constexpr long kWindowSeconds = 60;

  explicit constexpr LimitedLog(const char* what) : what_(what) {}
  [[gnu::format(printf, 2, 3)]] void log(const char* format, ...);
  // Writes the count of lines left out, if any.
  void flush();

 private:
  const char* what_;
  long window_start_ = 0;
  int written_ = 0;
  long left_out_ = 0;
};

extern LimitedLog g_invalid_log;  // requests of an unknown type
extern LimitedLog g_refused_log;  // requests that may not act on an entry
extern LimitedLog g_unread_log;   // replies dropped because nobody read them

// Flushes the counts of every limited kind (at the server's end).
void log_flush_limited();

void set_debug(bool on);
bool debugging();

// The host's ctime text of `when` (with its newline).
const char* ctime_text(long when);

}  // namespace tallyd
