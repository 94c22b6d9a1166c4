/*
 * Carries out the SYSTASK functions: F0 picks one in systask, while STATUS, F1, LENGTH and N0
 * bring its arguments and take its results. Fields given by number pass through param_address,
 * which turns a two-byte pointer in the user page into an address, and room_at then limits what
 * may be stored there. The loops raw_input and raw_output move bytes between the terminal and the
 * partition, steered by option bits. Since STATUS often holds the options and then the result, it
 * has to be read before it is set.
 */
#include "interp/statements/systask.h"

#include <termios.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/partition.h"
#include "interp/core/saverestore.h"
#include "interp/core/services.h"
#include "interp/core/sys_io.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/data/host_info.h"
#include "interp/data/usertable.h"
#include "interp/gateway/raw_io.h"
#include "interp/statements/broadcasts.h"
#include "interp/statements/parts_port.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/keyboard.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace interp::statements {

using namespace core;

namespace {

constexpr int kBell = 0x87;
constexpr int kTerminatorListBytes = 64;
constexpr int kFieldBytes = 256;      // the most a field takes or gives
constexpr int kRawModeTenths = 10;    // SYSTASK 19 and the read of SYSTASK 1
constexpr int kNumericFirst = 256;    // user page bytes of the numeric registers
// The last offset at which an eight-byte register starts; a store there ends at 567.
constexpr int kNumericLast = 560;
constexpr int kSegmentRefused = 63;   // '?'

// Bytes that may be moved at p, at most want: up to the end of the
// partition, and not across the start of the open-file table unless PRIVG
// bit 0 lets stores cross it.
int room_at(const std::uint8_t* p, int want) {
  // Without the privilege bit, a field 10 bytes below the open-file table has room for 10 bytes,
  // however many are wanted. A field at or above the table's start is limited by the partition end
  // alone.
  const std::size_t off = static_cast<std::size_t>(p - part());
  std::size_t end = g_machine.part_size;
  if ((page().privg & 1) == 0 && off < static_cast<std::size_t>(sv::kFileTable)) end = sv::kFileTable;
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(want), end - off));
}

// N0 as a parameter-field number (anything beyond an int is no field).
int field_number(std::int64_t v) { return v < -1 || v > 255 ? -1 : static_cast<int>(v); }

bool in_terminator_list(int key) {
  // The list sits at the start of X's page, not at X's current pointer. 0xFF ends it, so 0xFF
  // itself cannot be a terminator.
  const std::uint8_t* list = part() + kBufferInfo[static_cast<int>(Buffer::kX)].page * kPageBytes;
  for (int i = 0; i < kTerminatorListBytes && list[i] != 0xFF; ++i)
    if (list[i] == key) return true;
  return false;
}

bool is_control_key(int key) { return key < 32 || key == 0x7F || key == 0xFF || (key >= 0x80 && key <= 0x9F); }

// SYSTASK 17 and 18 answer a request the gateway refuses with 255.
void refused_as_255() {
  // Other STATUS values from the gateway pass through unchanged.
  if (page().status == gateway::kNotAFunction) page().status = 255;
}

// SYSTASK 1 and 34: raw keyboard input into parameter field N0; a field in
// the numeric registers takes one key as a number.
void systask_read_input(int extra) {
  std::uint8_t* p = param_address(field_number(nreg_get(0)));
  const std::size_t off = static_cast<std::size_t>(p - part());
  const bool numeric = off >= kNumericFirst && off <= kNumericLast;
  if (numeric) {
    // The key is read into the cleared work string and then stored as a whole eight-byte number,
    // so A makes the register 65. If no key arrives, the register becomes 0.
    p = reinterpret_cast<std::uint8_t*>(work_string());
    std::memset(p, 0, 8);
    page().length = 1;
  }
  int n = page().length == 0 ? kFieldBytes : page().length;
  if (!numeric) {
    n = room_at(p, n);
    if (n == 0) il_error(err::kBufferOverflow);
  }
  // STATUS supplies the option bits here and is overwritten by the result afterwards.
  page().status = static_cast<std::uint8_t>(raw_input(p, n, page().status | extra, kRawModeTenths));
  if (numeric) {
    const auto value = static_cast<std::int64_t>(p[0]);
    std::memcpy(part() + off, &value, sizeof value);
  }
  page().char_col = page().length;
  nreg_set(0, page().length);
}

// SYSTASK 3: add (STATUS 0, or any but 1) or free (STATUS 1) a segment.
void systask_segments() {
  buf_rewind(Buffer::kZ);
  // Kept because STATUS is about to be overwritten, and the refusal code depends on the value the
  // program asked with.
  const int how = page().status;
  if (how == 1) {
    page().status = static_cast<std::uint8_t>(mem_segment_free(nreg_get(0)));
    return;
  }
  nreg_set(0, 0);
  const int k = mem_segment_alloc(kBufferInfo[static_cast<int>(Buffer::kZ)].page * kPageBytes);
  // The cast keeps the high word clear, so a refusal of -1 shows in N0 as 4294967295.
  nreg_set(0, static_cast<std::uint32_t>(k));
  page().status = k >= 0 ? 0 : (how == 0 ? kSegmentRefused : 255);
}

void systask_tftype() {
  int type = 0;
  if (cif_gettftype(static_cast<int>(nreg_get(0)), &type) == 1) {
    page().status = 0;
    page().flag[0] = static_cast<std::uint8_t>(type);
  } else {
    page().status = static_cast<std::uint8_t>(c_status);
  }
}

void systask_highest_user() {
  page().status = 0;
  if (usertable_attach() != 0) {
    page().status = 1;  // no table to count
    return;
  }
  // The size is read while the table is attached; the result is a copy and outlives the detach.
  const HighestUser h = highest_user_number(usertable_max_users());
  usertable_detach();
  page().flag[0] = static_cast<std::uint8_t>(h.f0);
  if (h.n0 >= 0) nreg_set(0, h.n0);
}

void systask_raw_switch() {
  const int port = term::g_term.port;
  // Values 0 and 1 switch raw mode on or back and leave STATUS alone. Any other value asks for the
  // state: 1 while the terminal still turns keys into signals, 0 if not or if its modes cannot be
  // read.
  switch (page().status) {
    case 0:
      term::port_raw_mode(port, kRawModeTenths);
      break;
    case 1:
      term::port_restore_mode(port);
      break;
    default: {
      termios modes{};
      const bool isig = tty_ioctl_get(term::port_fd(port), &modes) == 0 && (modes.c_lflag & ISIG) != 0;
      page().status = isig ? 1 : 0;
    }
  }
}

}  // namespace

std::uint8_t* param_address(int n) {
  const bool odd_ok = n >= 29 && n <= 39;
  // Valid numbers are the even ones from 0 to 124 outside 45 to 67, and the odd ones from 29 to
  // 39.
  if (n < 0 || n >= 126 || (n >= 45 && n <= 67) || ((n & 1) != 0 && !odd_ok))
    il_error(err::kInvalidPointerOffset, n);
  // The first byte is the offset in the page and the second the page: bytes 16 and 2 give 2 *
  // kPageBytes + 16.
  const int offset = part()[n];
  const int page_number = part()[n + 1];
  const std::size_t at = static_cast<std::size_t>(page_number) * kPageBytes + static_cast<std::size_t>(offset);
  // Just the start of the field is checked; callers limit the length themselves.
  if (at >= g_machine.part_size) il_error(err::kBufferPointerOutOfBounds, page_number);
  return part() + at;
}

int raw_input(std::uint8_t* buffer, int n, int options, int timeout) {
  // 255 stays in TERM when the read ends without a terminator key.
  page().term = 255;
  term::g_term.field_flag = false;
  if (n <= 0) n = kFieldBytes;
  if ((options & raw::kTimeOut) == 0) timeout = 0;
  const int port = term::g_term.port;
  // Noted before the mode calls below, so that a translation switched on for this read can be
  // switched off again at the end.
  const bool translation_was_off = !term::port_keymap_active(port);
  term::term_set_mode(port, timeout);
  if (n == 1 && (options & raw::kAcceptZero) == 0) term::port_keymap_on(port);
  const int hibit = options & raw::kHiBit;
  int stored = 0;
  int result = 0;
  for (;;) {
    int key = term::mgetchar();
    if (!term::port_is_raw(port)) key = key_check_monitor(key);
    // A read that delivered nothing: the time-out passed, or the terminal
    // is gone (no time-out asked for); either way no key will come.
    if (term::g_term.no_byte != 0) {
      result = kRawTimedOut;
      break;
    }
    key &= 0xFF;
    // A zero key is dropped by default; SYSTASK 34 differs from SYSTASK 1 in setting the bit that
    // lets it through.
    if (key == 0 && (options & raw::kAcceptZero) == 0) continue;
    // Comes before the stop tests, so with this option 0x7F and 0xFF cannot end the read.
    if ((options & raw::kSkipNulls) != 0 && (key == 0 || key == 0x80 || key == 0x7F || key == 0xFF)) continue;
    // A terminator goes to TERM and is not stored. The list is tried before the control keys, but
    // both end the read in the same way.
    if ((options & raw::kStopAtList) != 0 && in_terminator_list(key)) {
      page().term = static_cast<std::uint8_t>(key);
      break;
    }
    if ((options & raw::kStopAtControl) != 0 && is_control_key(key)) {
      page().term = static_cast<std::uint8_t>(key);
      break;
    }
    // Without kStopAtCount a full buffer does not end the read: further keys ring the bell until a
    // terminator or a time-out comes.
    if (stored < n) {
      buffer[stored++] = static_cast<std::uint8_t>(key | hibit);
      if ((options & raw::kEcho) != 0) term::term_putc(key);
      if ((options & raw::kStopAtCount) != 0 && stored == n) break;
    } else {
      term::mputchar(kBell);
    }
  }
  page().length = static_cast<std::uint8_t>(stored);
  // Clearing bit 7 of the last byte marks the end of the string: ABC is stored as C1 C2 43.
  if (hibit != 0 && stored > 0) buffer[stored - 1] &= 0x7F;
  if (translation_was_off) term::port_keymap_off(port);
  out_flush();
  return result;
}

int raw_output(const std::uint8_t* buffer, int n, int options) {
  // Saved and put back rather than cleared, so a caller already in raw output stays in it.
  const std::uint16_t saved = term::g_term.raw_output;
  term::g_term.raw_output = 1;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t b = buffer[i];
    // The zero byte is not sent, whereas the byte that ends the output under kHiBitEnd below is.
    // Both tests look at the byte before bit 7 is removed.
    if ((options & rawout::kStopAtZero) != 0 && b == 0) break;
    term::mputchar((options & rawout::kEightBit) != 0 ? b : (b & 0x7F));
    if ((options & rawout::kHiBitEnd) != 0 && (b & 0x80) == 0) break;
  }
  out_flush();
  term::g_term.raw_output = saved;
  return 0;
}

int env_to_buffer(std::uint8_t* field, std::uint8_t* length) {
  const int room = room_at(field, kFieldBytes);
  if (room < 1) il_error(err::kBufferOverflow);
  char name[kFieldBytes + 1];
  hibit_to_str(field, name, room);
  // The field first receives the name as a plain NUL-terminated string. If the variable is not
  // set, that is what stays there, the length is left alone and the result is 1.
  std::memcpy(field, name, std::strlen(name) + 1);
  const char* value = std::getenv(name);
  if (value == nullptr) return 1;
  *length = static_cast<std::uint8_t>(str_to_hibit(value, field, room));
  return 0;
}

HighestUser highest_user_number(int entries) {
  int x = std::max(entries - 1, 0);
  // User numbers that are multiples of 255 are never handed out.
  if (x != 0 && x % 255 == 0) --x;
  // 256 entries give 254, since 255 is skipped, and 300 entries give F0 = 255 with N0 = 299. As
  // 255 itself cannot come out here, F0 = 255 always means that N0 holds the number.
  if (x <= 255) return {x, -1};
  return {255, x};
}

void systask() {
  const int f = page().flag[0];
  switch (f) {
    case 1:
      systask_read_input(0);
      break;
    case 2: {
      std::uint8_t* p = param_address(field_number(nreg_get(0)));
      const int n = page().length == 0 ? kFieldBytes : page().length;
      // This output only reads the field, so it may run across the open-file table; room_at is for
      // stores.
      const auto room = static_cast<int>(g_machine.part_size - static_cast<std::size_t>(p - part()));
      page().status = static_cast<std::uint8_t>(raw_output(p, std::min(n, room), page().status));
      break;
    }
    case 3:
      systask_segments();
      break;
    case 13:
      // Bit 1 of N0 must be set and F1 must be 0 or 1: N0 = 3 acts, N0 = 1 does nothing. STATUS
      // becomes 0 either way.
      if ((nreg_get(0) & 2) != 0 && page().flag[1] <= 1) bc_control(page().flag[1]);
      page().status = 0;
      break;
    case 15:
      term::port_flow_control(page().flag[1]);
      page().status = 0;
      break;
    case 19:
      systask_raw_switch();
      break;
    case 20:
      systask_tftype();
      break;
    case 23:
      page().status = g_machine.user != 0 ? 0 : 1;
      break;
    case 24:
      page().status = static_cast<std::uint8_t>(node_number());
      break;
    case 25:
      systask_highest_user();
      break;
    case 28:
      term::sys_page_mode();
      break;
    case 30:
      page().status = 0;
      break;
    case 33:
      // STATUS names the field here, and the length of the value replaces the function number in
      // F0.
      page().status = static_cast<std::uint8_t>(env_to_buffer(param_address(page().status), &page().flag[0]));
      break;
    case 34:
      systask_read_input(raw::kAcceptZero);
      break;
    case 36:
      if (term::adapter_active())
        term::omt_repaint();
      else
        term::omt_transmit_screen();
      break;
    case 7:
      // The same call as SYSTASK 18, but a refusal keeps the gateway's own STATUS.
      gateway::vurn_sector_io();
      break;
    case 17:
      gateway::vurn_track_io();
      refused_as_255();
      break;
    case 18:
      gateway::vurn_sector_io();
      refused_as_255();
      break;
    case 9:
      parts_port().device_control();
      break;
    default:
      // Set before the error is raised, so that STATUS already shows the failure when the error is
      // handled.
      page().status = 1;
      il_error(err::kInvalidSystaskFunction, f);
  }
}

// Leaves the freeing of saved data and of all memory segments to the program reset; SYSTASK 3
// frees just the one segment it is given.
void systask_reset_steps() {
  // Two steps of the fixed set: the registry has room for them.
  (void)program_reset_hook(ResetStep::kData, &save_free_all);
  (void)program_reset_hook(ResetStep::kAreas, &mem_segments_release);
}

}  // namespace interp::statements
