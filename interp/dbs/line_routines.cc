// System routine -237 on the machine state: the line routines take their
// lines and records at buffer pointers of the partition, the window its
// lines from offsets at Y's pointer, the re-read its file from N22, the
// rotations their bytes from C1.
#include <climits>
#include <cstring>

#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/dbs/dbs.h"
#include "interp/dbs/screen_line_codec.h"
#include "interp/term/output.h"
#include "vurn/l_vurnif.h"

namespace interp::dbs {

using namespace core;

namespace {

// User-page bytes of the fill characters: compression and expansion, and
// the window display in the byte before it (among the bytes IL programs
// keep for themselves, 166-255).
constexpr int kWindowFillByte = 166;
constexpr int kLineFillByte = 167;

void rotate_c1(bool left) {
  constexpr int kCountByte = 10, kDataByte = 11, kDataBytes = 8;
  std::uint8_t* c1 = page().c1;
  const int count = c1[kCountByte] % 8;
  for (int i = 0; i < kDataBytes; ++i) {
    const unsigned b = c1[kDataByte + i];
    if (count != 0)
      c1[kDataByte + i] = static_cast<std::uint8_t>(left ? (b << count) | (b >> (8 - count))
                                                         : (b >> count) | (b << (8 - count)));
  }
}

// The offset of a buffer's current pointer in the partition.
std::size_t current_offset(Buffer b) { return slot_get(kBufferInfo[static_cast<int>(b)].cur_slot); }

void set_current(Buffer b, std::size_t offset) {
  slot_set(kBufferInfo[static_cast<int>(b)].cur_slot, static_cast<std::uint16_t>(offset));
}

void qv_upasswd() { rotate_c1(true); }
void qv_spasswd() { rotate_c1(false); }

void qv_compln() {
  const std::size_t length = static_cast<std::size_t>(nreg_get(9) & 0xFF);
  const std::size_t line = current_offset(Buffer::kZ);
  if (line + length > g_machine.part_size) il_error(err::kBufferOverflow);
  std::uint8_t records[dbs::kCompressedMax];
  const std::size_t n = dbs::line_compress({part() + line, length}, records, part()[kLineFillByte]);
  // The records and the end byte go whole into the partition, or nothing.
  const std::size_t to = current_offset(Buffer::kR);
  if (to + n + 1 > g_machine.part_size) il_error(err::kBufferOverflow);
  std::memcpy(part() + to, records, n + 1);
  set_current(Buffer::kR, to + n);
}

void qv_expndln() {
  const std::size_t line = current_offset(Buffer::kZ);
  if (line + dbs::kLineColumns > g_machine.part_size) il_error(err::kBufferOverflow);
  const std::size_t from = current_offset(Buffer::kR);
  const std::size_t size = from < g_machine.part_size ? g_machine.part_size - from : 0;
  const std::size_t ended =
      dbs::line_expand({part() + from, size}, {part() + line, dbs::kLineColumns}, part()[kLineFillByte]);
  set_current(Buffer::kR, from + ended);
}

void qv_dispwin() {
  const int lines = static_cast<int>(nreg_get(2) & 0xFF);
  const std::int64_t base = nreg_get(15) - 1;
  const std::size_t list = current_offset(Buffer::kY);
  if (list + 2 * static_cast<std::size_t>(lines) > g_machine.part_size) il_error(err::kBufferOverflow);
  // Every line inside the partition before any is shown.
  for (int i = 0; i < lines; ++i) {
    const std::int64_t at = (part()[list + 2 * i] << 8 | part()[list + 2 * i + 1]) + base;
    if (at < 0 || at + dbs::kLineColumns > static_cast<std::int64_t>(g_machine.part_size))
      il_error(err::kBufferOverflow);
  }
  const std::uint8_t fill = part()[kWindowFillByte];
  for (int i = 0; i < lines; ++i) {
    const std::int64_t at = (part()[list + 2 * i] << 8 | part()[list + 2 * i + 1]) + base;
    for (int k = 0; k < dbs::kLineColumns; ++k) {
      const std::uint8_t b = part()[at + k];
      if (b == 0)
        term::term_putc(fill | 0x80);
      else if (b < 32)
        term::term_attr(((b == 4 ? 0 : b) * 4) | 2);
      else
        term::term_putc(b);
    }
  }
  out_flush();
}

void qv_readrec() {
  const std::int64_t number = nreg_get(22);
  const int n = file_number_check(number < INT_MIN || number > INT_MAX ? INT_MAX : static_cast<int>(number));
  const std::uint32_t flags = page().lock == 1 ? kAccessLockNext : 0;
  const int ok = dbs::dbs_reread(n, flags);
  page().rec = ok != 0 ? c_rec : -1;
  page().status = static_cast<std::uint8_t>(ok != 0 ? 0 : c_status & 0xFF);
}

constexpr void (*kLineRoutines[7])() = {&qv_upasswd, &qv_expndln, &qv_compln, &qv_dispwin,
                                         &qv_readrec, nullptr,     &qv_spasswd};

}  // namespace

void sys_line_routine() {
  const int function = page().status;
  if (function >= 7 || kLineRoutines[function] == nullptr) dbs_bad_function();
  kLineRoutines[function]();
}

}  // namespace interp::dbs
