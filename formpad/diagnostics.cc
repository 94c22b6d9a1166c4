/*
 * Shows what the program receives from the terminal and what it knows about it. The key test
 * echoes the name or number of each key read in raw mode until Escape, then leaves through
 * win_exit. The dump draws a sample frame in the line-drawing characters when the terminal has
 * them, then prints the bytes of each named capability. Both take what they report from the shared
 * caps table.
 */
#include "formpad/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formpad/draw.h"
#include "formpad/terminal.h"

namespace formpad {
namespace {

constexpr int kGraphicsBytesShown = 8;

// "name " and each byte as the hexadecimal of a signed char (so a byte
// above 0x7F shows as eight digits), or "[nullpointer]"; then a line feed.
void dumpit(const char* name, const char* s, int len) {
  std::printf("%s ", name);
  if (s == nullptr) {
    std::fputs("[nullpointer]", stdout);
  } else {
    for (int i = 0; i < len; ++i) std::printf("%02x ", static_cast<int>(static_cast<signed char>(s[i])));
  }
  std::fputc('\n', stdout);
}

int length(const char* s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

}  // namespace

void key_test() {
  debug_flag = 1;
  std::fputs("Enter test keystrokes:", stdout);
  std::fflush(stdout);
  go_raw();
  for (short key; (key = get_key()) != 27;) {
    const auto name = key_name(key);
    if (!name.empty())
      std::printf("Key = %.*s\n\r", static_cast<int>(name.size()), name.data());
    else
      std::printf("Key = %d\n\r", key);
    std::fflush(stdout);
  }
  std::printf("Key = ESCAPE\n\r%d lines\n\r", caps.screen_lines);
  std::fflush(stdout);
  win_exit(0);
}

void terminal_dump() {
  go_raw();
  restore_ttymode();
  if (caps.graph_on != nullptr && caps.graph_off != nullptr) {
    std::fputs("Graphics capable ", stdout);
    const int shown = std::min(length(caps.graph_on), kGraphicsBytesShown);
    for (int i = 0; i < shown; ++i)
      std::printf("%02x ", static_cast<int>(static_cast<signed char>(caps.graph_on[i])));
    std::fputc('\n', stdout);
    // Report text goes through stdout and the sample through term_out, so each stream is flushed
    // before the other is used, which keeps their output in order.
    std::fflush(stdout);
    (void)M_putp(caps.graph_on);
    for (int c : {kUpperLeft, kUpperRight, kLowerLeft, kLowerRight, kHLine, kVLine})
      (void)m_out(caps.graph[c]);
    (void)M_putp(caps.graph_off);
    (void)m_out('\n');
    std::fflush(term_out);
  } else {
    std::fputs("Not Graphics capable\n", stdout);
  }
  for (const CapabilityName& c : kCapabilityNames) {
    if (c.shown == nullptr) continue;
    // An entry without a field pointer is dumped like an absent capability, as "[nullpointer]".
    const char* value = c.field != nullptr ? caps.*c.field : nullptr;
    dumpit(c.shown, value, length(value));
  }
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace formpad
