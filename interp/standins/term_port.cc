// Stand-in for the terminal layer (see interp/core/term_port.h): plain t630
// bytes to descriptor 1, port 0 read from descriptor 0, no adapter and no
// edit keys.
#include "interp/core/term_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "interp/core/machine.h"
#include "interp/core/sys_io.h"

namespace interp::core {

namespace {
int g_port0_fd = 0;
int g_pushback = -1;  // a byte read ahead by kbd_poll, -1 none
std::string g_out;  // pending screen output

// Sets the high bit on each byte, so ESC (0x1B) is queued as 0x9B; nothing reaches descriptor 1
// until out_flush.
void put(unsigned char c) { g_out.push_back(static_cast<char>(c | 0x80)); }
}  // namespace

void out_flush() {
  if (g_out.empty()) return;
  (void)rt_write(1, g_out.data(), g_out.size());
  g_out.clear();
}

void out_string(const char* s, int mode, int reg) {
  int count = 0;
  if (mode == 1) {
    put('\t');
    for (;; ++count) {
      const auto c = static_cast<unsigned char>(s[count]);
      // In mode 1 a clear high bit marks the last character, which is still shown and counted
      // unless it is zero: 0xC1 0x42 puts out two characters and leaves count at 2. The leading
      // tab is not counted.
      if ((c & 0x80) == 0) {
        if (c != 0) {
          put(c);
          ++count;
        }
        break;
      }
      put(c & 0x7F);
    }
    ptr_skip_fields(reg, 1);
  } else {
    for (; s[count] != 0; ++count) put(static_cast<unsigned char>(s[count]));
  }
  if (mode != 2) page().char_col = static_cast<std::uint8_t>(count);
  out_flush();
}

void term_write_string(const char* text) {
  for (; *text != 0; ++text) put(static_cast<unsigned char>(*text));
}

void term_cursor_at(int row, int col) {
  put(0x1B);
  put('Y');
  // The offset of 32 keeps coordinates out of the control range: row 5 is sent as 37, before put
  // adds the high bit.
  put(static_cast<unsigned char>(row + 32));
  put(static_cast<unsigned char>(col + 32));
}

void term_erase_to_eol() {
  put(0x1B);
  put('I');
}

void term_keyboard_unlock_if_locked() {}

int term_port_input_fd(int port) { return port == 0 ? g_port0_fd : 0; }

int term_current_port() { return 0; }

// Returns 1 when a byte is waiting. The byte is kept in g_pushback, so repeated polls consume no
// further input.
int kbd_poll() {
  if (g_pushback >= 0) return 1;
  const int fd = term_port_input_fd(term_current_port());
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return 0;
  // O_NONBLOCK belongs to the open file description, which other processes may share, so it is set
  // just for this one read and then put back.
  if ((flags & O_NONBLOCK) == 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  unsigned char c;
  const ssize_t got = rt_read(fd, &c, 1);
  if ((flags & O_NONBLOCK) == 0) (void)::fcntl(fd, F_SETFL, flags);
  // End of file and a read error both count as no key.
  if (got != 1) return 0;
  g_pushback = c;
  return 1;
}

void term_port0_to_devnull() {
  const int fd = rt_open("/dev/null", O_RDONLY | O_CLOEXEC);
  // If the open fails, port 0 keeps its present descriptor.
  if (fd >= 0) g_port0_fd = fd;
}

void term_clear_typeahead() { g_pushback = -1; }
void term_idle_lock() {}
void term_refresh_adapter() {}

void term_shutdown_reset(bool capslock) {
  if (capslock) {
    put(0x1B);
    for (const char* s = "[?60l"; *s != 0; ++s) put(static_cast<unsigned char>(*s));
  }
  out_flush();
}

void port_restore_original() {}

bool start_terminal_model_needs_adapter() { return false; }
int start_terminal_adapter() { return 0; }
bool start_load_edit_keys(const char*) { return false; }

}  // namespace interp::core
