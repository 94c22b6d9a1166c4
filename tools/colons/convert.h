// The conversion colons makes of one piece of MOKAL source: a GOSUB or LOAD
// of a program given by name (after a colon) becomes the same statement by
// program number, below the input kept as a comment line.
//
//   "   GOSUB :PAYROLL !x\n"  ->  "*    GOSUB :PAYROLL !x\n"
//                                 "GOSUB  17\n"
//
// A line whose first character is '*' is a comment and stays as it is. The
// name starts after the colon's blanks and tabs and ends before the first
// '!' or the end of the line, trailing blanks and tabs removed. A name the
// library does not hold gives the marker line in place of the statement.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace colons {

// Input lines are read in pieces of at most this many characters.
inline constexpr std::size_t kPieceMax = 511;
inline constexpr char kMarker[] = "SOURCE_CONVERTER_UNABLE_TO_CONVERT_NAME_TO_NUMBER";

// The program number of a name, or -1 when the library does not hold it.
using Lookup = std::function<int(std::string_view name)>;

struct Converted {
  std::string text;      // what goes to the output for the piece
  bool unknown = false;  // a name was not found (the marker line written)
};

// One piece (a line with its newline, or a part of a longer line).
Converted convert_piece(std::string_view piece, const Lookup& lookup);

}  // namespace colons
