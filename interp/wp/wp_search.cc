#include "interp/wp/wp_search.h"

#include <array>

#include "interp/core/machine.h"
#include "interp/wp/wp_control.h"
#include "interp/wp/wp_layout.h"

namespace interp::wp {
namespace {

constexpr int kCapitalOffset = 32;
constexpr int kLowestSmallLetter = 225;
constexpr int kFound = 1;
constexpr int kAtEnd = 0;

// The walk's position is a column of the line buffer. It moves on one
// column at a time; at the line's end (a line-ending code, compared like a
// character, or a soft line end, not compared) the line is stored and the
// next one loaded. A step back that passes the line's first column pushes
// the line back, moves the previous line back (function 20) and reloads it.
class SearchWalk {
 public:
  explicit SearchWalk(Block& b);
  void run();

 private:
  bool matches(int c, int i) const;
  bool next_line();
  bool move_on();
  bool step_back();
  void count_lines(int delta);
  void finish(bool found);
  int classified(int c) const { return classify(c, b_.u8(wpc::kParagraphCode)); }

  Block& b_;
  LineLayout layout_;
  std::uint8_t* line_;
  std::array<std::uint8_t, wpc::kSearchText.width> text_{};
  int length_ = 0;
  int col_ = 0;
  int line_start_ = 0;
  // Lines this walk stored and has not stepped back over: a step back never
  // goes before the line the walk started on.
  int lines_ahead_ = 0;
};

SearchWalk::SearchWalk(Block& b) : b_(b), layout_(b), line_(layout_.line()) {
  const std::uint8_t* text = b.field(wpc::kSearchText);
  while (length_ < wpc::kSearchText.width && text[length_] != 0) {
    text_[static_cast<std::size_t>(length_)] = text[length_];
    ++length_;
  }
}

bool SearchWalk::matches(int c, int i) const {
  const int t = text_[static_cast<std::size_t>(i)];
  if (c == t) return true;
  const bool word_start = i == 0 || text_[static_cast<std::size_t>(i - 1)] == code::kBlank;
  return word_start && t >= kLowestSmallLetter && c == t - kCapitalOffset;
}

void SearchWalk::count_lines(int delta) {
  b_.set_u16(wpc::kSearchLines, b_.u16(wpc::kSearchLines) + delta);
  b_.set_u16(wpc::kSearchLinesBack, b_.u16(wpc::kSearchLinesBack) + delta);
}

bool SearchWalk::next_line() {
  if (!layout_.store()) return false;
  ++lines_ahead_;
  count_lines(1);
  if (!layout_.load(true)) return false;
  line_start_ = col_ = layout_.start_column();
  return true;
}

bool SearchWalk::move_on() {
  if (is_line_end(classified(line_[col_])) || col_ >= kLastColumn) return next_line();
  ++col_;
  return true;
}

bool SearchWalk::step_back() {
  if (col_ > line_start_) {
    --col_;
    return true;
  }
  while (lines_ahead_ > 0) {
    --lines_ahead_;
    count_lines(-1);
    if (!layout_.push_line()) return false;
    layout_.line_back();
    if (!layout_.load(true)) return false;
    line_start_ = layout_.start_column();
    const int end = layout_.line_end(line_start_);
    if (end < 0) {
      col_ = kLastColumn;
      return true;
    }
    // A soft line end is not compared: the step lands on the character
    // before it, or on the line before when there is none.
    const int last = classified(line_[end]) == code::kSoftLineEnd ? end - 1 : end;
    if (last >= line_start_) {
      col_ = last;
      return true;
    }
  }
  return true;
}

void SearchWalk::finish(bool found) {
  if (found) {
    Rulers rulers(b_);
    const int ruler_left = rulers.left(b_.u8(wpc::kRulerCode));
    const int end = layout_.line_end(0);
    bool indent_mark = false;
    for (int col = 0; col < (end < 0 ? kLineColumns : end); ++col) indent_mark |= line_[col] == code::kIndentMark;
    if (b_.u8(wpc::kLeftMargin) != ruler_left && indent_mark) b_.set_u8(wpc::kLeftMargin, ruler_left);
  } else {
    core::page().flag[0] = kAtEnd;
  }
  b_.set_u8(wpc::kSearchColumn, col_);
  (void)layout_.push_line();  // a failed spill leaves STATUS set
}

void SearchWalk::run() {
  core::page().flag[0] = kFound;
  if (!layout_.load(true)) return;
  line_start_ = col_ = layout_.start_column();
  int matched = 0;
  for (;;) {
    if (matched == length_) {
      for (int i = 1; i < length_; ++i)
        if (!step_back()) return;
      finish(true);
      return;
    }
    const int c = line_[col_];
    if (classified(c) == code::kSoftLineEnd) {
      if (!next_line()) return;
      continue;
    }
    if (c != code::kEndOfDocument && matches(c, matched)) {
      if (++matched == length_) continue;
    } else if (matched > 0) {
      // Matching starts again one column after the previous start.
      for (int i = 0; i < matched; ++i)
        if (!step_back()) return;
      matched = 0;
    } else if (c == code::kEndOfDocument) {
      finish(false);
      return;
    }
    if (!move_on()) return;
  }
}

}  // namespace

void wp_search(Block& b) {
  check_layout_streams(b, kOut);
  SearchWalk(b).run();
}

}  // namespace interp::wp
