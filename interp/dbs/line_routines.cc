#include "interp/dbs/line_routines.h"

#include <climits>
#include <cstring>

#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/dbs/dbs.h"
#include "interp/term/output.h"
#include "vurn/l_vurnif.h"

namespace interp::dbs {

namespace {

constexpr std::uint8_t kAttribute = 'A', kRun = 'E', kText = 'T';

bool is_blank(std::uint8_t b) { return b == 0x20 || b == 0xA0; }

// The data byte of an attribute: its code * 4, code 4 stored as 0.
std::uint8_t attribute_data(std::uint8_t code) { return static_cast<std::uint8_t>((code == 4 ? 0 : code) * 4); }

}  // namespace

std::size_t line_compress(std::span<const std::uint8_t> line, std::uint8_t* out, std::uint8_t fill) {
  std::size_t n = 0;
  std::size_t i = 0;
  const std::size_t length = line.size();
  while (i < length) {
    const std::uint8_t b = line[i];
    if (b == 0 || is_blank(b)) {
      ++i;
      continue;
    }
    out[n++] = static_cast<std::uint8_t>(i + 1);
    if (b < 32) {
      out[n++] = kAttribute;
      out[n++] = attribute_data(b);
      ++i;
    } else if (b == fill) {
      std::size_t run = 0;
      while (i < length && line[i] == fill) ++i, ++run;
      out[n++] = kRun;
      out[n++] = static_cast<std::uint8_t>(run);
    } else {
      out[n++] = kText;
      while (i < length) {
        const std::uint8_t c = line[i];
        if (c == fill || c < 32) break;
        out[n++] = static_cast<std::uint8_t>(c | 0x80);
        ++i;
        // The first blank of a pair ends the text as its last character.
        if (is_blank(c) && i < length && is_blank(line[i])) break;
      }
      out[n - 1] &= 0x7F;
    }
    out[n++] = 0;
  }
  out[n] = kListEnd;
  return n;
}

std::size_t line_expand(std::span<const std::uint8_t> records, std::span<std::uint8_t> line, std::uint8_t fill) {
  const std::size_t end = records.size();
  std::size_t at = 0;
  auto put = [&](std::size_t column, std::uint8_t b) {
    if (column < line.size()) line[column] = b;
  };
  for (;;) {
    if (at + 1 >= end) return end;
    const int column = records[at];
    if (column < 1 || column > kLineColumns) return at;
    const std::uint8_t kind = records[at + 1];
    std::size_t data = at + 2;
    if (kind == kAttribute || kind == kRun) {
      if (data + 1 >= end) return end;
      const std::uint8_t v = records[data];
      if (kind == kAttribute) {
        put(column - 1, v >> 2 == 0 ? 4 : static_cast<std::uint8_t>(v >> 2));
      } else {
        for (int k = 0; k < v; ++k) put(static_cast<std::size_t>(column - 1 + k), fill);
      }
      data += 1;
    } else if (kind == kText) {
      std::size_t last = data;
      while (last < end && (records[last] & 0x80) != 0) ++last;
      if (last + 1 >= end) return end;
      for (std::size_t k = data; k <= last; ++k) put(column - 1 + (k - data), static_cast<std::uint8_t>(records[k] & 0x7F));
      data = last + 1;
    } else {
      return at;
    }
    if (records[data] != 0) return data;
    at = data + 1;
  }
}

}  // namespace interp::dbs

namespace interp::core {

namespace {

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

}  // namespace

void qv_upasswd() { rotate_c1(true); }
void qv_spasswd() { rotate_c1(false); }

void qv_compln() {
  const std::size_t length = static_cast<std::size_t>(nreg_get(9) & 0xFF);
  const std::size_t line = current_offset(Buffer::kZ);
  if (line + length > g_machine.part_size) il_error(err::kBufferOverflow);
  std::uint8_t records[dbs::kCompressedMax];
  const std::size_t n = dbs::line_compress({part() + line, length}, records, part()[dbs::kLineFillByte]);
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
      dbs::line_expand({part() + from, size}, {part() + line, dbs::kLineColumns}, part()[dbs::kLineFillByte]);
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
  const std::uint8_t fill = part()[dbs::kWindowFillByte];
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

}  // namespace interp::core
