// What the monitor's command loop, displays and editors share about its
// screen: 24 rows of 80 columns addressed with term_cursor, labels and
// titles in attribute 6 and values in attribute 0, and the place of every
// byte of a dumped page.
//
// An attribute occupies a cell of its own and starts a field that runs to
// the next attribute cell: a label is written as its attribute-6 cell and
// the text, a value as an attribute-0 cell (an unprotected field) and the
// text. A horizontal tab moves to just after the next unprotected attribute
// cell, so the editors reach a display's values by counting tabs from a
// known place, or by the rows and columns the displays write them at.
#pragma once

#include <cstdint>
#include <string>

#include "interp/core/term_port.h"
#include "interp/term/output.h"

namespace interp::monitor {

inline constexpr int kAttrLabel = 6;
inline constexpr int kAttrValue = 0;
inline constexpr int kAttrMark1 = 8;   // the current position
inline constexpr int kAttrMark2 = 12;  // the initial pointer
inline constexpr int kLastRow = 23;
inline constexpr int kDumpRow = 6;  // first row of a page dump
inline constexpr int kNoMark = 257;
// Edit masks of the flags and of the 16-bit G registers: four digits fill
// the eight columns a G register has on its row.
inline constexpr const char* kFlagMask = "3";
inline constexpr const char* kGMask = "4";
inline constexpr const char* kNumberMask = "-14";

inline void put(const char* text) { core::term_write_string(text); }
inline void put(const std::string& text) { core::term_write_string(text.c_str()); }

inline void put_at(int row, int col, const char* text) {
  term::term_cursor(row, col);
  put(text);
}

// The attribute cell, then the text.
inline void label(const char* text) {
  term::term_attr(kAttrLabel);
  put(text);
}
inline void value(const char* text) {
  term::term_attr(kAttrValue);
  put(text);
}

// Row and column of byte k (0-255) of a dumped page, and of its character.
inline int dump_row(int k) { return kDumpRow + k / 16; }
inline int dump_col(int k) { return 7 + 3 * (k % 16) + (k % 16) / 4; }
inline int dump_char_col(int k) { return 63 + k % 16; }

// A character of a byte as the dumps show it: its low 7 bits when
// printable, else '.'.
inline char shown_char(std::uint8_t b) {
  const int c = b & 0x7F;
  return c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
}

// The scratch place of the monitor's own short inputs (commands, number
// prompts, a watch's text): the last 64 bytes of the machine's scratch
// buffer, which the field input accepts as a target and which no input of
// the monitor shares with the line it builds.
std::uint8_t* input_area();
inline constexpr int kInputAreaBytes = 64;

}  // namespace interp::monitor
