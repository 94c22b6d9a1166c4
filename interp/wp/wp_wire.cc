#include "interp/wp/wp_wire.h"

#include <termios.h>

#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/statements/broadcasts.h"
#include "interp/term/keyboard.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "vurn/host/alarm_jump.h"

namespace interp::wp {
namespace {

constexpr int kPortUser = 0;
constexpr int kDel = 127;
constexpr int kXon = 17;
constexpr int kXoff = 19;
constexpr int kBit4 = 0x10;
constexpr std::uint8_t kListEnd = 255;

struct WireState {
  bool raw = false;   // raw transfer mode: `modes` holds port 0's earlier modes
  termios modes{};
  // Port 0's record as raw_on found it; raw transfer mode marks the port
  // raw, which turns key translation off and lets the exit paths restore
  // the earlier modes.
  bool port_was_raw = false;
  bool keymap_was_on = false;
  termios port_saved{};
  bool flag = false;  // transfer flag
  int idle_timeout_s = -1;  // the keyboard idle time-out while a raw read holds it off
  bool hooked = false;
};
WireState g_wire;

bool flag_is_set() { return g_wire.flag; }

// The hooks that make the flag and the modes reach the rest of the
// interpreter; installed when the machine first takes the line.
void hook_in() {
  if (g_wire.hooked) return;
  g_wire.hooked = true;
  statements::event_hooks().transfer_mode = &flag_is_set;
  // A full step would leave the modes to the exit paths' own restoration.
  (void)core::program_reset_hook(core::ResetStep::kModes, &transfer_reset);
}

// The keyboard's idle time-out would read as ^D in the middle of the data
// and take SIGALRM over; it is off while a raw read runs. (No object with a
// destructor: a run-time error inside the read leaves by a jump, and
// transfer_reset gives back what it left.)
void idle_off() {
  if (g_wire.idle_timeout_s >= 0) return;
  g_wire.idle_timeout_s = core::g_proc.idle_timeout_s;
  core::g_proc.idle_timeout_s = 0;
}

void idle_back() {
  if (g_wire.idle_timeout_s < 0) return;
  core::g_proc.idle_timeout_s = g_wire.idle_timeout_s;
  g_wire.idle_timeout_s = -1;
}

// One byte read under the alarm; the byte is noted as soon as it is had.
struct ByteRead {
  Escaping escaping;
  volatile int byte = -1;
};

void read_byte_step(void* context) {
  auto* read = static_cast<ByteRead*>(context);
  read->byte = read_byte(read->escaping);
}

bool listed(const std::uint8_t* list, int c) {
  for (; *list != kListEnd; ++list)
    if (*list == c) return true;
  return false;
}

}  // namespace

void raw_on(bool xon_xoff) {
  hook_in();
  const int fd = term::port_fd(kPortUser);
  termios now{};
  if (core::tty_ioctl_get(fd, &now) == 0) {
    if (!g_wire.raw) {
      g_wire.modes = now;
      g_wire.port_was_raw = term::port_is_raw(kPortUser);
      g_wire.keymap_was_on = term::port_keymap_active(kPortUser);
      g_wire.port_saved = *term::port_saved_termio(kPortUser);
    }
    termios t = now;
    t.c_iflag = BRKINT | (xon_xoff ? IXON | IXOFF : 0);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | IEXTEN | ECHO | ECHONL);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    core::out_flush();
    (void)core::tty_ioctl_set(fd, &t);  // a terminal that refuses keeps its modes
    if (!g_wire.port_was_raw) *term::port_saved_termio(kPortUser) = g_wire.modes;
    term::port_mark_raw(kPortUser);
    g_wire.raw = true;
  }
  g_wire.flag = true;
}

void raw_off() {
  if (!g_wire.raw) return;
  core::out_flush();
  (void)core::tty_ioctl_set(term::port_fd(kPortUser), &g_wire.modes);
  *term::port_saved_termio(kPortUser) = g_wire.port_saved;
  if (!g_wire.port_was_raw) term::port_clear_raw(kPortUser);
  if (g_wire.keymap_was_on)
    term::port_keymap_on(kPortUser);
  else
    term::port_keymap_off(kPortUser);
  g_wire.raw = false;
  set_transfer_flag(false);
}

bool raw_mode_on() { return g_wire.raw; }

bool transfer_flag() { return g_wire.flag; }

void set_transfer_flag(bool on) {
  if (on) hook_in();
  g_wire.flag = on;
  // Broadcasts that came meanwhile are drawn now.
  if (!on && statements::broadcast_queue_count() > 0) core::set_attention(core::g_broadcast_pending);
}

int read_key() { return term::mgetchar() & 0xFF; }

int read_byte(Escaping escaping) {
  const int c = read_key();
  if (escaping.on && c == kDel) return read_key() | kBit4;
  return c;
}

void send(std::span<const std::uint8_t> bytes, Escaping escaping) {
  core::out_flush();  // what the screen had waiting goes as it was
  const std::uint16_t raw_output = term::g_term.raw_output;
  term::g_term.raw_output = 1;
  for (const std::uint8_t b : bytes) {
    const int low = b & 0x7F;
    if (escaping.on && b == kDel) {
      term::mputchar(kDel);
      term::mputchar(kDel);
    } else if (escaping.on && (low == kXon || low == kXoff)) {
      term::mputchar(kDel);
      term::mputchar(b & ~kBit4);
    } else {
      term::mputchar(b);
    }
  }
  core::out_flush();
  term::g_term.raw_output = raw_output;
}

RawResult raw_read(const RawRead& read, Escaping escaping) {
  hook_in();  // a run-time error inside the read leaves it through program reset
  core::out_flush();
  idle_off();
  const bool timed = read.seconds > 0 && vurn::alarm_jump_take() != 0;
  RawResult result;
  while (result.bytes < read.count) {
    ByteRead step{escaping};
    if (timed) {
      const bool returned = vurn::alarm_jump_run(read.seconds, &read_byte_step, &step);
      if (!returned && step.byte < 0) {
        result.timed_out = true;
        break;
      }
    } else {
      read_byte_step(&step);
    }
    const auto c = static_cast<std::uint8_t>(step.byte);
    read.area[result.bytes++] = c;
    if (read.copy_to_f5) core::page().flag[5] = c;
    if (read.terminators != nullptr && listed(read.terminators, c)) break;
  }
  if (timed) vurn::alarm_jump_release();
  idle_back();
  return result;
}

void transfer_reset() {
  vurn::alarm_jump_release();
  idle_back();
  raw_off();
  set_transfer_flag(false);
}


bool wp_transfer_mode() { return interp::wp::transfer_flag(); }
}  // namespace interp::wp
