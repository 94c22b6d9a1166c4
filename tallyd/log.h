// The server's log: every line goes to standard error as "tallyd: <text>".
#pragma once

namespace tallyd {

// Writes "tallyd: " and the formatted text and a newline to stderr.
[[gnu::format(printf, 1, 2)]] void log(const char* format, ...);

// As log, but only with the debug option.
[[gnu::format(printf, 1, 2)]] void debug(const char* format, ...);

void set_debug(bool on);
bool debugging();

// The host's ctime text of `when` (with its newline).
const char* ctime_text(long when);

}  // namespace tallyd
