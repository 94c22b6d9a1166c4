// The terminal line as the word-processing machine's transfer functions use
// it: the raw transfer mode of port 0, the transfer flag, byte reads through
// the keyboard layer, escaped writes through the screen output buffer, and
// reads under a time-out.
//
// States (process-wide):
//   - raw transfer mode: port 0 in the transfer modes, its earlier modes
//     kept; entered by raw_on, left by raw_off, program reset and shutdown;
//   - transfer flag: a document crosses the line. ^D is data (the keyboard
//     layer's monitor check asks wp_transfer_mode) and broadcasts wait in
//     their queue (the event hook); clearing the flag lets them be drawn.
// raw_off clears both; set_transfer_flag changes the flag alone.
#pragma once

#include <cstdint>
#include <span>

namespace interp::wp {

// XON/XOFF escaping of the bytes sent and read: on when the control block
// says so (byte 2607 set, byte 2634 not 1).
struct Escaping {
  bool on = false;
};

// Raw transfer mode: input flags BRKINT alone (with IXON and IXOFF when
// xon_xoff), no output processing, no parity and 8-bit characters, no
// signals, no canonical input and no echo, VMIN 1 and VTIME 0, set after
// the output drains. The modes found first are kept until raw_off. Sets the
// transfer flag.
void raw_on(bool xon_xoff);
// The kept modes back, both flags cleared; nothing when the mode is off.
void raw_off();
bool raw_mode_on();

bool transfer_flag();
void set_transfer_flag(bool on);

// One key through the keyboard layer (no time-out).
int read_key();
// One byte; with escaping, 127 and the byte after it read as that byte
// with bit 4 set.
int read_byte(Escaping escaping);

// Sends bytes to the current port as they are (not through the terminal
// adapter's screen), each escaped: 127 twice, and a byte whose low 7 bits
// are XON (17) or XOFF (19) as 127 and the byte with bit 4 cleared. The
// output is flushed afterwards.
void send(std::span<const std::uint8_t> bytes, Escaping escaping);

// A raw read of up to count bytes into area, each under an alarm of
// `seconds` (0: none), after the output is flushed. With a terminator list
// (bytes ended by 255) the read also ends after a listed byte; with
// copy_to_f5 every byte also goes to F5. The caller's SIGALRM handler and
// alarm come back afterwards with the time left.
struct RawRead {
  std::uint8_t* area = nullptr;
  int count = 0;
  unsigned seconds = 0;
  const std::uint8_t* terminators = nullptr;
  bool copy_to_f5 = false;
};
struct RawResult {
  int bytes = 0;
  bool timed_out = false;
};
RawResult raw_read(const RawRead& read, Escaping escaping);

// Program reset and shutdown: raw transfer mode left, the flag cleared, and
// whatever a read left by a run-time error had taken over given back.
void transfer_reset();


// The transfer flag, for the core's services (interp/core/services.h).
bool wp_transfer_mode();

}  // namespace interp::wp
