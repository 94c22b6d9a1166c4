/*
 * Turns a screen line into column-addressed records and writes such records back over a line.
 * Compression scans from left to right and opens a record at each position that is neither empty
 * nor blank; expansion checks each record against both spans before using it. Skipped positions
 * leave no trace, so the caller's line must already hold what should show there.
 */
#include "interp/dbs/screen_line_codec.h"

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
    // The column must fit one byte, hence the limit of 255 positions.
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
      // The first byte is known to be neither the fill nor below 32, so at least one character is
      // written before the end mark is set below.
      while (i < length) {
        const std::uint8_t c = line[i];
        if (c == fill || c < 32) break;
        // Bit 7 serves as the continuation mark, so a character stored as C1 in the line expands
        // to 41.
        out[n++] = static_cast<std::uint8_t>(c | 0x80);
        ++i;
        // The first blank of a pair ends the text as its last character.
        if (is_blank(c) && i < length && is_blank(line[i])) break;
      }
      out[n - 1] &= 0x7F;
    }
    out[n++] = 0;
  }
  // For "AB  C", with another fill, the output is 01 54 C1 C2 20 00 05 54 43 00 FF and the result
  // is 10.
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
    if (at >= end) return end;
    const int column = records[at];
    // Also catches kListEnd, as 255 is greater than 80.
    if (column < 1 || column > kLineColumns) return at;
    if (at + 1 >= end) return end;
    const std::uint8_t kind = records[at + 1];
    std::size_t data = at + 2;
    if (kind == kAttribute || kind == kRun) {
      // Asks for the data byte and the closing 0 together, so the read of records[data] after the
      // branches stays inside the span.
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
    // The record is already written to the line when its closing 0 turns out to be missing.
    if (records[data] != 0) return data;
    at = data + 1;
  }
}

}  // namespace interp::dbs
