// Key input: bytes from the key descriptor matched against the special key
// sequences of the terminal description.
//
// A key sequence arrives as a burst; the bytes after the first are waited
// for at most ftimeout tenths of a second each. A lone ESC is therefore told
// from ESC-[-A only by the time-out. Bytes read while trying a sequence that
// did not match are held and returned one by one, unmatched, by the next
// calls, so no typed byte is lost.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formpad/draw.h"
#include "formpad/sys_io.h"
#include "formpad/terminal.h"

namespace formpad {
namespace {

constexpr int kKeyBuffer = 40;
constexpr int kMouseReportMax = 24;  // ESC '>' b;c;r 'X' is never longer

char key[kKeyBuffer];  // bytes read and not yet returned
short xkey_index = 0;  // bytes held in key

[[noreturn]] void end_of_key_input() {
  leave_terminal();
  std::fprintf(stderr, "%s: end of key input\n", progname);
  std::exit(kKeyInputEnded);
}

// Keeps key[from..n) as the held bytes.
void hold_from(int from, int n) {
  const int left = n - from;
  if (left > 0) std::memmove(key, key + from, static_cast<std::size_t>(left));
  xkey_index = static_cast<short>(left > 0 ? left : 0);
}

// Reads byte number n of the current key unless the burst has ended.
bool read_more(int& n, bool& ended) {
  if (ended || n >= kKeyBuffer) return false;
  char byte;
  if (sys_read_byte(tty_fd, ftimeout, byte) != ByteRead::kByte) {
    ended = true;  // an end of input mid-sequence shows at the next key
    return false;
  }
  key[n++] = byte;
  return true;
}

// After ESC '>': the report up to its 'X'. Returns the key code, or 0 when
// the report is discarded (time-out, too long, or unreadable numbers).
short finish_mouse_report(int& n, bool& ended, int& used) {
  for (int j = 2; j < kMouseReportMax; ++j) {
    if (j >= n && !read_more(n, ended)) return 0;
    if (key[j] != 'X') continue;
    char report[kMouseReportMax + 1];
    std::memcpy(report, key + 2, static_cast<std::size_t>(j - 2));
    report[j - 2] = '\0';
    int numbers[3];
    if (std::sscanf(report, "%d;%d;%d", &numbers[0], &numbers[1], &numbers[2]) != 3) return 0;
    used = j + 1;
    int* target = numbers[0] == 2 ? mouse_down : mouse_up;
    std::memcpy(target, numbers, sizeof numbers);
    return numbers[0] == 2 ? XKEY_NULL : XKEY_MOUSE;
  }
  return 0;
}

}  // namespace

void reset_key_state() { xkey_index = 0; }

short get_key() {
  if (xkey_index > 0) {
    const char first = key[0];
    hold_from(1, xkey_index);
    return static_cast<signed char>(first);
  }
  for (;;) {
    std::fflush(term_out);
    char byte;
    if (sys_read_byte(tty_fd, -1, byte) != ByteRead::kByte) end_of_key_input();
    key[0] = byte;
    int n = 1;
    bool ended = false;
    bool discarded = false;
    for (int pos = 0; pos < kKeyPositions && !discarded; ++pos) {
      const char* seq = caps.key_codes[pos];
      if (seq == nullptr || *seq == '\0') continue;
      const int len = static_cast<int>(std::strlen(seq));
      int i = 0;
      while (i < len) {
        if (i >= n && !read_more(n, ended)) break;
        if (key[i] != seq[i]) break;
        ++i;
      }
      if (i < len) continue;
      if (pos == kMousePosition) {
        int used = 0;
        const short code = finish_mouse_report(n, ended, used);
        if (code == 0) {
          discarded = true;
          continue;
        }
        hold_from(used, n);
        return code;
      }
      hold_from(len, n);
      return specialkeys[pos];
    }
    if (discarded) {
      xkey_index = 0;
      continue;
    }
    const char first = key[0];
    hold_from(1, n);
    return static_cast<signed char>(first);
  }
}

}  // namespace formpad
