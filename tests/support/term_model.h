// A tiny terminal for tests of full-screen programs: it understands exactly
// the sequences of the private terminfo entry that pty_driver.h installs
// (cursor address, home, clear, clear to end of line and screen, bell, CR,
// LF, BS, attributes on and off) and collects the test reports a program
// sends as "ESC ] text BEL". Anything else is kept in unknown(), so a test
// sees when a program writes what this model cannot show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The cells, cursor and bell count of a screen.
class Screen {
 public:
  Screen(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  char cell(int row, int col) const { return grid_[index(row, col)]; }
  // A whole row, blanks included.
  std::string row(int r) const { return std::string(grid_.begin() + index(r, 0), grid_.begin() + index(r, 0) + cols_); }
  // Columns [col, col + count) of a row.
  std::string text(int r, int col, int count) const { return row(r).substr(col, count); }
  // The screen as lines with trailing blanks cut, joined by '\n', without
  // trailing empty lines.
  std::string dump() const;
  bool contains(std::string_view needle) const;
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  int bells() const { return bells_; }
  bool attributes_on() const { return attr_; }

 protected:
  int index(int row, int col) const { return row * cols_ + col; }
  void put(char c);
  void clear_cells(int from, int to);

  int rows_;
  int cols_;
  std::vector<char> grid_;
  int row_ = 0;
  int col_ = 0;
  int bells_ = 0;
  bool attr_ = false;
};

// A report and the screen as it was when the report came.
struct Report {
  std::string text;
  Screen screen;
};

class TermModel : public Screen {
 public:
  TermModel(int rows, int cols) : Screen(rows, cols) {}

  void feed(std::string_view bytes);

  const std::vector<Report>& reports() const { return reports_; }
  const std::vector<std::string>& unknown() const { return unknown_; }

 private:
  enum class State { kGround, kEscape, kCsi, kReport };
  void csi(char final_byte);

  State state_ = State::kGround;
  std::string params_;
  std::string report_;
  std::vector<Report> reports_;
  std::vector<std::string> unknown_;
};

}  // namespace testsupport
