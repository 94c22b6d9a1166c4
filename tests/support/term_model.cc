/*
 * Bytes pass one at a time through the state machine in feed(), whose state, parameters and
 * partial report are members, so a sequence may be split between two calls. Plain bytes write a
 * cell or move the cursor, and a finished control sequence goes to csi(), which works on the same
 * grid and cursor. dump() and contains() read the grid back row by row.
 */
#include "tests/support/term_model.h"

#include <algorithm>
#include <cstdlib>

namespace testsupport {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\a';

// "12;5" -> {12, 5}; empty parameters are 0.
std::vector<int> numbers(const std::string& params) {
  std::vector<int> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t semi = params.find(';', from);
    // For the last parameter semi is npos; the count is then huge and substr stops at the end of
    // the string.
    out.push_back(std::atoi(params.substr(from, semi - from).c_str()));
    if (semi == std::string::npos) break;
    from = semi + 1;
  }
  return out;
}

}  // namespace

Screen::Screen(int rows, int cols)
    : rows_(rows), cols_(cols), grid_(static_cast<std::size_t>(rows * cols), ' ') {}

// Half-open range of grid indexes: `to` itself is not cleared.
void Screen::clear_cells(int from, int to) {
  std::fill(grid_.begin() + from, grid_.begin() + to, ' ');
}

void Screen::put(char c) {
  grid_[index(row_, col_)] = c;
  // No automatic margin: the cursor stays in the last column.
  if (col_ < cols_ - 1) ++col_;
}

void TermModel::csi(char final_byte) {
  // Holds at least one number even for empty parameters, so n[0] below needs no size check.
  const std::vector<int> n = numbers(params_);
  switch (final_byte) {
    case 'H': {
      // Parameters count from 1, cells from 0: "5;10" gives row 4, column 9. Missing or 0 means
      // the first, and too large a value is held to the last.
      const int r = n.size() >= 1 && n[0] > 0 ? n[0] - 1 : 0;
      const int c = n.size() >= 2 && n[1] > 0 ? n[1] - 1 : 0;
      row_ = std::min(r, rows_ - 1);
      col_ = std::min(c, cols_ - 1);
      return;
    }
    case 'J':
      if (n[0] == 2) {
        clear_cells(0, rows_ * cols_);
      } else if (n[0] == 0) {
        clear_cells(index(row_, col_), rows_ * cols_);
      } else {
        break;
      }
      return;
    case 'K':
      if (n[0] != 0) break;
      // With 80 columns and the cursor at row 2, column 5, this clears indexes 165 to 239.
      clear_cells(index(row_, col_), index(row_, 0) + cols_);
      return;
    case 'm':
      attr_ = n[0] != 0;
      return;
    default:
      break;
  }
  // Handled sequences have returned above; only those that break out arrive here.
  unknown_.push_back("CSI " + params_ + final_byte);
}

void TermModel::feed(std::string_view bytes) {
  for (const char c : bytes) {
    switch (state_) {
      case State::kGround:
        if (c == kEsc) {
          state_ = State::kEscape;
        } else if (c == kBel) {
          ++bells_;
        } else if (c == '\r') {
          col_ = 0;
        } else if (c == '\n') {
          // The column is kept, and on the last row nothing scrolls.
          if (row_ < rows_ - 1) ++row_;
        } else if (c == '\b') {
          if (col_ > 0) --col_;
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
          put(c);
        } else {
          unknown_.push_back("byte " + std::to_string(static_cast<unsigned char>(c)));
        }
        break;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kCsi;
          params_.clear();
        } else if (c == ']') {
          state_ = State::kReport;
          report_.clear();
        } else {
          unknown_.push_back(std::string("ESC ") + c);
          state_ = State::kGround;
        }
        break;
      case State::kCsi:
        if ((c >= '0' && c <= '9') || c == ';' || c == '?') {
          params_ += c;
        } else {
          csi(c);
          state_ = State::kGround;
        }
        break;
      case State::kReport:
        if (c == kBel) {
          // Copies only the Screen part, so later bytes leave the report's picture unchanged.
          reports_.push_back(Report{report_, static_cast<const Screen&>(*this)});
          state_ = State::kGround;
        } else {
          report_ += c;
        }
        break;
    }
  }
}

std::string Screen::dump() const {
  std::string out;
  std::size_t keep = 0;
  for (int r = 0; r < rows_; ++r) {
    std::string line = row(r);
    // On a blank row the search gives npos, and adding 1 wraps to 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    if (r > 0) out += '\n';
    out += line;
    // Length up to the last non-empty line; the resize below drops the newlines after it.
    if (!line.empty()) keep = out.size();
  }
  out.resize(keep);
  return out;
}

bool Screen::contains(std::string_view needle) const {
  for (int r = 0; r < rows_; ++r)
    if (row(r).find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace testsupport
