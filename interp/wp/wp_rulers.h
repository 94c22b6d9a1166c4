// The rulers of the word-processing machine: their entries in the control
// block, the ruler lines that are their text form, and the tab stops a line
// is filled against.
//
// Ruler entry (at byte 512 + its index byte; the entries of rulers 6, 5, 4,
// 3, 2, 1 follow one another from byte 519):
//   left margin column, right margin column, then the stops in the order of
//   the definition line, each a column (plain stop), 192 and a column
//   (decimal stop) or 193 and a column (right stop); a 0 ends the entry.
// The index bytes are offsets from byte 512, so every entry, and byte 512
// (the offset after the last), lies within 255 bytes of byte 512: a
// definition with more stops than fit loses its last stops.
//
// Ruler line (in the document and in the line buffer): column 0 the ruler
// number, 143 at the left margin, 139 / the byte 42 code / the byte 43 code
// at the stops, 128 at the right margin; other columns any text.
//
// Rulers 1..6 exist; a ruler code chooses one by its low 4 bits. A code
// whose low bits name no ruler (0, 7..15), or a ruler whose index byte
// points before the entries, stands for the whole line: margins 0 and 160,
// no stops. Defining such a ruler changes nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "interp/wp/wp_block.h"

namespace interp::wp {

inline constexpr int kLineColumns = 162;  // a line: columns 0..161 of the R page
inline constexpr int kLastColumn = kLineColumns - 1;
// The last column a character can take with a soft line end after it.
inline constexpr int kLastFillColumn = kLastColumn - 1;

enum class StopKind : std::uint8_t { kPlain = 0, kDecimal = 192, kRight = 193 };
struct Stop {
  StopKind kind;
  int column;
};

class Rulers {
 public:
  // The rulers of the block's control block, valid while the block is.
  explicit Rulers(Block& b) : cb_(b.control()) {}

  // The ruler a ruler code chooses, 0 for none.
  static int number(int code);

  int left(int code) const;
  int right(int code) const;
  // The first stop of the ruler of code whose column is above column (and
  // inside the line); its kind (192, 193 or the column of a plain stop)
  // goes to byte 51, 0 when there is none.
  std::optional<Stop> next_stop(int code, int column);
  // wp_define_ruler: the ruler of byte 13's low 4 bits := the ruler line
  // in line (162 columns); the other rulers keep their definitions.
  void define(const std::uint8_t* line);
  // wp_make_ruler_line: ruler n as a ruler line into line (162 columns).
  void make_line(int n, std::uint8_t* line) const;

 private:
  struct Entry {
    int left;
    int right;
    int first_stop;  // control block offsets of the stop bytes
    int stops_end;
  };
  Entry entry(int ruler) const;
  template <class Each>
  void for_each_stop(const Entry& e, Each each) const;

  std::uint8_t* cb_;
};

}  // namespace interp::wp
