/*
 * Turns machine calls into hex, CRC, ring and terminal work. Arguments and results travel through
 * numbered registers, STATUS and LENGTH, while the data lies at the current pointers of R, X and Z
 * or in the control block. The helpers area and ring turn a pointer into checked memory; raw_read,
 * send, raw_on and raw_off do the terminal side. wp_ring_put and wp_unescape write the ring at
 * register 18, wp_ring_copy reads it at register 17, and wp_ring_get takes its position from
 * register 0. The CRC builds up in register 15 across calls and nothing here resets it, so the
 * caller sets the start value.
 */
#include "interp/wp/wp_transfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/wp/wp_codec.h"
#include "interp/wp/wp_control.h"
#include "interp/wp/wp_wire.h"

namespace interp::wp {
namespace {

using core::Buffer;
using core::nreg_get;
using core::nreg_set;
using core::page;

constexpr int kTimedOut = 22;
constexpr int kBadDigit = 4;
constexpr int kStopAtListed = 0x10;  // STATUS bit of -23
constexpr int kHeaderBytes = 15;
constexpr int kBlockTypeBytes = 1;
constexpr int kBlockDataBytes = 256;
constexpr int kShortBlockBytes = 255;
constexpr int kListMax = 256;
// Must equal the end mark that raw_read's list scan stops at, or that scan would run past the
// bytes checked in wp_read_until.
constexpr std::uint8_t kListEnd = 255;
constexpr std::uint8_t kHeaderAck = '1';
constexpr std::int64_t kMaxAlarmSeconds = 0xFFFFFF;

// The template of -11: push N1, then SPOOL under the format N3 into W at its
// current pointer with the picture N0.
constexpr std::uint8_t kPushN1 = 0x41;
constexpr std::uint8_t kSpoolFormat = 0xC8;
constexpr std::uint8_t kModeWCurrent = 18;
// Ties the literal code bytes to the handler table: renumbering an operation breaks the build
// instead of making wp_format_number run something else.
static_assert(core::kCoreHandlers[kPushN1] == &core::op_push_n && core::kOpTable[kPushN1].mnemonic == "N1");
static_assert(core::kCoreHandlers[kSpoolFormat] == &core::op_spool_format);
static_assert(core::kBufferInfo[static_cast<int>(Buffer::kW)].cur_slot == kModeWCurrent);

int current(Buffer buffer) { return core::slot_get(core::kBufferInfo[static_cast<int>(buffer)].cur_slot); }
void advance(Buffer buffer, std::int64_t n) {
  const int slot = core::kBufferInfo[static_cast<int>(buffer)].cur_slot;
  core::slot_set(slot, static_cast<std::uint16_t>(core::slot_get(slot) + n));
}

std::uint16_t crc_register() { return static_cast<std::uint16_t>(nreg_get(15) & 0xFFFF); }

// Brings any register value into the ring, negative ones too: -1 gives 511, 512 gives 0. The
// second addition is needed because % keeps the sign of its left operand.
int ring_index(std::int64_t i) { return static_cast<int>(((i % kRingBytes) + kRingBytes) % kRingBytes); }

// The ring at Z, or error 6.
std::span<std::uint8_t, kRingBytes> ring(const Block& b) {
  const int z = current(Buffer::kZ);
  require(b.fits(z, kRingBytes));
  return std::span<std::uint8_t, kRingBytes>(b.at(static_cast<std::uint32_t>(z)), kRingBytes);
}

// A count from a register: error 6 unless 0..the partition's size, so that
// no area computed from it can wrap.
std::int64_t count_of(const Block& b, std::int64_t n) {
  // Also keeps a doubled count, as the hex functions use, from overflowing.
  require(n >= 0 && static_cast<std::uint64_t>(n) <= b.size());
  return n;
}

// n bytes at a buffer's current pointer, or error 6.
std::uint8_t* area(const Block& b, Buffer buffer, std::int64_t n) {
  const int at = current(buffer);
  require(b.fits(at, n));
  return b.at(static_cast<std::uint32_t>(at));
}

// '2'..'8' as the line delivers them stand for the codes 0x132..0x138.
std::int64_t protocol_code(int c) { return c >= '2' && c <= '8' ? c + 0x100 : c; }

// Escaping needs the XON/XOFF byte set; of the values of the no-escape byte, only 1 turns it off.
Escaping escaping_of(const Block& b) { return {b.u8(wpc::kXonXoff) != 0 && b.u8(wpc::kRawNoEscape) != 1}; }

// A raw read of the other functions: STATUS seconds (0: none); STATUS := 0
// or 22. True when every byte came.
bool timed_read(const Block& b, std::uint8_t* to, int count) {
  // Without a terminator list the read ends early only on a time-out, so a true result means the
  // full count is stored.
  const RawResult r = raw_read({.area = to, .count = count, .seconds = page().status}, escaping_of(b));
  page().status = r.timed_out ? kTimedOut : 0;
  return !r.timed_out;
}

// Register 15 is written once, after the loop. high_bit is ORed into the bytes fed to the CRC, not
// into memory: with 0x80, 0x41 counts as 0xC1.
void crc_over(const std::uint8_t* bytes, std::int64_t n, std::uint8_t high_bit) {
  std::uint16_t crc = crc_register();
  for (std::int64_t i = 0; i < n; ++i) crc = crc_update(crc, static_cast<std::uint8_t>(bytes[i] | high_bit));
  nreg_set(15, crc);
}

}  // namespace

void wp_hex_out(Block& b) {
  const std::int64_t n = count_of(b, nreg_get(0));
  const std::uint8_t* from = area(b, Buffer::kR, n);
  std::uint8_t* to = area(b, Buffer::kX, 2 * n);
  const std::vector<std::uint8_t> bytes(from, from + n);  // X may overlap R
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    to[2 * i] = hex_digit(bytes[i] >> 4);
    to[2 * i + 1] = hex_digit(bytes[i]);
  }
  // The last digit alone loses its top bit. The guard matters: with n = 0 this would change the
  // byte before X.
  if (n > 0) to[2 * n - 1] &= 0x7F;
  advance(Buffer::kR, n);
  advance(Buffer::kX, 2 * n);
}

void wp_crc_byte(Block&) { nreg_set(15, crc_update(crc_register(), static_cast<std::uint8_t>(nreg_get(0)))); }

void wp_crc_byte_hi(Block&) {
  nreg_set(15, crc_update(crc_register(), static_cast<std::uint8_t>(nreg_get(0) | 0x80)));
}

void wp_crc_r(Block& b) {
  const std::int64_t n = nreg_get(0);
  crc_over(area(b, Buffer::kR, n), n, 0);
  advance(Buffer::kR, n);
}

void wp_crc_x(Block& b) {
  const std::int64_t n = nreg_get(0);
  crc_over(area(b, Buffer::kX, n), n, 0x80);
  advance(Buffer::kX, n);
}

void wp_crc_table(Block& b) {
  constexpr int kCopied = 256;
  const std::int64_t from = nreg_get(0);
  // Keeps the 256 bytes copied from this offset inside the table.
  require(from >= 0 && from <= kCrcTableBytes - kCopied);
  std::memcpy(area(b, Buffer::kR, kCopied), crc_table_storage().data() + from, kCopied);
}

void wp_flush(Block&) { core::out_flush(); }

// Register 1 is the number of digit pairs going in and the value coming out. After a bad digit it
// keeps the count, and X does not move in either case.
void wp_hex_number(Block& b) {
  const std::int64_t pairs = count_of(b, nreg_get(1));
  const std::uint8_t* digits = area(b, Buffer::kX, 2 * pairs);
  std::uint16_t value = 0;
  if (!hex_pairs_value(std::span(digits, static_cast<std::size_t>(2 * pairs)), static_cast<int>(pairs), &value)) {
    page().status = kBadDigit;
    return;
  }
  nreg_set(1, value);
  page().status = 0;
}

void wp_ring_put(Block& b) {
  const std::span<std::uint8_t, kRingBytes> r = ring(b);
  const int at = ring_index(nreg_get(18));
  r[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(nreg_get(1));
  nreg_set(18, (at + 1) % kRingBytes);
}

void wp_unescape(Block& b) {
  const std::int64_t n = nreg_get(10);
  const std::span<std::uint8_t, kRingBytes> r = ring(b);
  const std::uint8_t* data = area(b, Buffer::kX, n);
  int write = ring_index(nreg_get(18));
  const bool sound = unescape(std::span(data, static_cast<std::size_t>(n)), r, &write);
  // Stored even when the data was bad, so the ring position follows whatever unescape left in
  // write.
  nreg_set(18, write);
  page().status = sound ? 0 : kBadDigit;
}

void wp_escape(Block& b) {
  const std::int64_t n = nreg_get(11);
  const std::uint8_t* from = area(b, Buffer::kZ, n);
  const std::size_t length = escaped_length(std::span(from, static_cast<std::size_t>(n)));
  std::uint8_t* to = area(b, Buffer::kX, static_cast<std::int64_t>(length));
  // Checked: nothing raises an error from here on. X may overlap Z.
  const std::vector<std::uint8_t> bytes(from, from + n);
  (void)escape(bytes, std::span(to, length));
  // Added to, not replaced: register 10 sums the lengths over several calls. X itself stays where
  // it is.
  nreg_set(10, nreg_get(10) + static_cast<std::int64_t>(length));
}

void wp_hex_byte(Block& b) {
  std::uint8_t* to = area(b, Buffer::kX, 2);
  const auto byte = static_cast<std::uint8_t>(nreg_get(0));
  to[0] = hex_digit(byte >> 4);
  to[1] = hex_digit(byte);
  advance(Buffer::kX, 2);
}

void wp_ring_copy(Block& b) {
  const std::int64_t n = nreg_get(0);
  const std::span<std::uint8_t, kRingBytes> r = ring(b);
  std::uint8_t* to = area(b, Buffer::kX, n);
  const int from = ring_index(nreg_get(17));
  // The wrap is taken per byte: from 510 with n = 4 it reads 510, 511, 0 and 1, and register 17
  // becomes 2.
  for (std::int64_t i = 0; i < n; ++i) to[i] = r[static_cast<std::size_t>((from + i) % kRingBytes)];
  nreg_set(17, (from + n) % kRingBytes);
  page().status = 0;
}

void wp_ring_get(Block& b) {
  const std::span<std::uint8_t, kRingBytes> r = ring(b);
  const int at = ring_index(nreg_get(0));
  nreg_set(1, protocol_code(r[static_cast<std::size_t>(at)]));
  nreg_set(0, (at + 1) % kRingBytes);
}

void wp_read_until(Block& b) {
  const std::int64_t count = count_of(b, nreg_get(1));
  std::uint8_t* to = area(b, Buffer::kX, count);
  const std::uint8_t* list = nullptr;
  if ((page().status & kStopAtListed) != 0) {
    const int z = current(Buffer::kZ);
    const std::int64_t room = std::min<std::int64_t>(kListMax, static_cast<std::int64_t>(b.size()) - z);
    require(room > 0);
    list = b.at(static_cast<std::uint32_t>(z));
    require(std::find(list, list + room, kListEnd) != list + room);
  }
  // Hundredths rounded up to whole seconds: never alarm(0), which would
  // wait for ever.
  const std::int64_t hundredths = nreg_get(14);
  // For example, 250 hundredths give 2 + 1 = 3 seconds, 100 give 1, and zero or less also gives 1.
  const std::int64_t seconds = std::clamp<std::int64_t>(hundredths > 0 ? hundredths / 100 + (hundredths % 100 != 0) : 1, 1,
                                                        kMaxAlarmSeconds);
  const RawResult r = raw_read({.area = to,
                                .count = static_cast<int>(count),
                                .seconds = static_cast<unsigned>(seconds),
                                .terminators = list,
                                .copy_to_f5 = true},
                               escaping_of(b));
  // Bytes that came before a time-out count too, and so does a terminator, which raw_read stores
  // before it looks it up in the list.
  advance(Buffer::kX, r.bytes);
  nreg_set(1, r.bytes);
  page().status = r.timed_out ? kTimedOut : 0;
}

void wp_transfer_switch(Block&) {
  switch (page().status) {
    case 0:
      raw_off();
      // Needed besides raw_off, which returns early and leaves the flag alone when raw mode is not
      // on.
      set_transfer_flag(false);
      return;
    case 1:
      // Has to come before the flag is set, since leaving raw mode clears it.
      raw_off();
      set_transfer_flag(true);
      return;
    default:
      page().status = transfer_flag() ? 1 : 0;
      return;
  }
}

// Builds a five-byte program with registers 3 and 0 as its operands and lets the interpreter run
// it, so the formatting is SPOOL's own.
void wp_format_number(Block&) {
  const std::uint8_t code[] = {kPushN1, kSpoolFormat, static_cast<std::uint8_t>(nreg_get(3)), kModeWCurrent,
                               static_cast<std::uint8_t>(nreg_get(0))};
  // A stop request that ended it stays pending for the enclosing loop.
  (void)core::il_code_run(code);
}

void wp_read_length(Block& b) {
  // A LENGTH of 0 asks for no bytes here, whereas wp_send_x takes it as 256.
  const int n = page().length;
  (void)timed_read(b, area(b, Buffer::kX, n), n);
}

void wp_read_header(Block& b) {
  // The acknowledgement goes out only after all 15 bytes; on a time-out nothing is sent and STATUS
  // stays 22.
  if (timed_read(b, b.field(wpc::kReceiveArea), kHeaderBytes)) send(std::span(&kHeaderAck, 1), escaping_of(b));
}

void wp_send_byte(Block& b) {
  const auto byte = static_cast<std::uint8_t>(nreg_get(1));
  send(std::span(&byte, 1), escaping_of(b));
}

void wp_read_block(Block& b) {
  std::uint8_t* to = area(b, Buffer::kX, kBlockTypeBytes + kBlockDataBytes);
  // STATUS is both time limit and result: the first read leaves 0 on success, so the data bytes
  // are awaited without a limit. A time-out on the type byte skips them.
  if (timed_read(b, to, kBlockTypeBytes)) (void)timed_read(b, to + kBlockTypeBytes, kBlockDataBytes);
}

void wp_read_255(Block& b) { (void)timed_read(b, area(b, Buffer::kX, kShortBlockBytes), kShortBlockBytes); }

void wp_send_x(Block& b) {
  const int n = page().length == 0 ? 256 : page().length;
  send(std::span(area(b, Buffer::kX, n), static_cast<std::size_t>(n)), escaping_of(b));
}

void wp_raw_off(Block&) { raw_off(); }

void wp_raw_on(Block& b) { raw_on(b.u8(wpc::kXonXoff) != 0); }

// Takes the key without undoing escapes and forces the top bit, so register 1 gets 128..255.
void wp_get_key(Block&) { nreg_set(1, read_key() | 0x80); }

// Undoes escapes first, then maps the digits: '2' (0x32) arrives as 0x132, while '9' stays 0x39.
void wp_get_byte(Block& b) { nreg_set(1, protocol_code(read_byte(escaping_of(b)))); }

}  // namespace interp::wp
