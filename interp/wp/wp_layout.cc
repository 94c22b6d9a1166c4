#include "interp/wp/wp_layout.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "interp/core/machine.h"
#include "interp/wp/wp_control.h"

namespace interp::wp {
namespace {

using core::page;

constexpr int kRSlot = core::kBufferInfo[static_cast<int>(core::Buffer::kR)].cur_slot;
constexpr int kLinePage = core::kBufferInfo[static_cast<int>(core::Buffer::kR)].page * 256;
constexpr int kPageBytes = 256;

constexpr int kRecordSeparator = 30;  // placed into a line as a hard return
constexpr int kInlineRulerInMerge = 6;  // merge data drops ruler lines 0..6
constexpr int kRulerOfPrevious5 = 6;
constexpr int kRuler5 = 5;
constexpr int kRuler5Inline = 240 + kRuler5;
constexpr int kRuler1Inline = 240 + 1;
constexpr int kInlineBase = 240;
constexpr int kSelectToCode = 32;       // select code + 32 = its ruler code
constexpr int kInlineToSelect = 0x40;   // bit 6: inline code 241/245 -> 177/181
constexpr int kCodeToSelect = 0x60;     // bits 5 and 6: ruler code -> select code
constexpr int kRuler5Code = 181;
constexpr int kTailBytesAfterMark = 3;  // margin, 143, previous ruler
// Bytes read back over a ruler-6 line: the two bytes before the ruler-5
// line and the line itself, at most 162 columns.
constexpr int kUndoReach = 2 + kLineColumns;

constexpr bool is_blank(int k) { return k == code::kBlank || k == code::kBlankForBreak; }

int line_column() { return core::slot_get(kRSlot) - kLinePage; }

}  // namespace

void check_layout_streams(const Block& b, unsigned also) {
  const bool merging = b.u8(wpc::kMergeState) != code::kEndOfDocument;
  check_streams(b, kIn | kPush | also | (merging ? kClip : 0u));
}

LineLayout::LineLayout(Block& b) : b_(b), s_(b), rulers_(b), line_(page().buf_r) {}

int LineLayout::start_column() const { return std::min<int>(get(wpc::kLeftMargin), kLastFillColumn); }

int LineLayout::line_end(int from) const {
  for (int col = std::max(from, 0); col < kLineColumns; ++col)
    if (is_line_end(classified(line_[col]))) return col;
  return -1;
}

// ---- reading ----

// The next byte of the input as it is: no soft line end or filler skipped,
// and a 131 read here ends nothing (the ruler change tails hold margins).
int LineLayout::next_as_is() {
  const int channel = get(wpc::kInputChannel);
  const int end_position = b_.u16(wpc::kEndPosition);
  set(wpc::kSingleStep, 1);
  const int c = s_.next(wpc::kInputPtr);
  if (c == code::kEndOfDocument && channel != 0) {
    set(wpc::kInputChannel, channel);
    b_.set_u16(wpc::kEndPosition, end_position);
  }
  return c;
}

int LineLayout::merge_char() {
  const int input = get(wpc::kInputChannel);
  const int insert = get(wpc::kInsertFieldCode);
  int result = -1;
  for (;;) {
    set(wpc::kInputChannel, kChanClipboard);
    int c = s_.next(wpc::kClipPtr);
    if (c >= code::kRulerSelectFirst && c <= code::kRulerSelectLast + 1) continue;
    if (c == insert) {
      set(wpc::kMergeState, 0);
      break;
    }
    if (c == code::kEndOfDocument) {
      set(wpc::kMergeState, code::kEndOfDocument);
      break;
    }
    if (c <= kInlineRulerInMerge) {
      while (c != code::kRulerLineEnd && c != code::kEndOfDocument) c = s_.next(wpc::kClipPtr);
      if (c == code::kEndOfDocument) {
        set(wpc::kMergeState, code::kEndOfDocument);
        break;
      }
      continue;
    }
    if (get(wpc::kMergeState) == insert) {
      result = c;
      break;
    }
    set(wpc::kMergeState, get(wpc::kSkipFieldCode));
  }
  set(wpc::kInputChannel, input);
  return result;
}

int LineLayout::next_input(bool* from_document) {
  for (;;) {
    *from_document = true;
    if (get(wpc::kInputChannel) == 0) return code::kEndOfDocument;
    const int state = get(wpc::kMergeState);
    const int insert = get(wpc::kInsertFieldCode);
    const int skip = get(wpc::kSkipFieldCode);
    const bool none = state == 0 || state == 1 || state == code::kEndOfDocument || state == skip;
    bool from_merge = false;
    int c = 0;
    if (!none && state == insert) {
      if (get(wpc::kInputChannel) == kChanSpill) {
        c = s_.next_pushed();
        from_merge = c == Streams::kPushBackEmpty;
      } else {
        from_merge = true;
      }
    } else {
      c = s_.next(wpc::kInputPtr);
    }
    if (!from_merge) {
      if (state == code::kEndOfDocument || (c != insert && c != skip)) return c;
      set(wpc::kMergeState, c);
    }
    const int field = merge_char();
    if (field >= 0) {
      *from_document = false;
      return field;
    }
  }
}

void LineLayout::skip_tail() {
  if (s_.next(wpc::kInputPtr) != code::kIndentMark) return;
  (void)next_as_is();  // the margin
  for (int i = 1; i < kTailBytesAfterMark; ++i) (void)s_.next(wpc::kInputPtr);
}

// ---- placing ----

void LineLayout::restart_with_ruler(int n) {
  std::memset(line_, 0, kLineColumns);
  line_[0] = static_cast<std::uint8_t>(n);
  set(wpc::kRulerCode, kInlineBase + n);
  set(wpc::kLeftMargin, 0);
  int col = 1;
  for (int c = s_.next(wpc::kInputPtr); c != code::kRulerLineEnd && c != code::kEndOfDocument;
       c = s_.next(wpc::kInputPtr)) {
    // A ruler line is one line: what does not fit is dropped.
    if (col < kLastColumn) line_[col++] = static_cast<std::uint8_t>(c);
  }
  line_[col] = code::kRulerLineEnd;
  rulers_.define(line_);
  const int current = get(wpc::kRulerCode);
  if (current == kRuler1Inline || current == kRuler5Inline) {
    const int select = current & ~kInlineToSelect;
    set(wpc::kPendingRuler, select);
    set(wpc::kPendingMargin, rulers_.left(select));
  }
  pos_ = col + 1;
  end_ = code::kRulerLineEnd;
}

bool LineLayout::inline_ruler(int* c) {
  const int n = *c & 15;
  if (n == kRulerOfPrevious5) {
    // The previous ruler 5, kept for moving back: skipped with its two
    // bytes.
    int skipped = s_.next(wpc::kInputPtr);
    while (skipped != code::kRulerLineEnd && skipped != code::kEndOfDocument) skipped = s_.next(wpc::kInputPtr);
    for (int i = 0; i < 2 && skipped != code::kEndOfDocument; ++i) skipped = next_as_is();
    if (skipped != code::kEndOfDocument) return false;
    *c = code::kEndOfDocument;
    return true;
  }
  if (pos_ == start_column()) {
    restart_with_ruler(n);
    *c = -1;
    return true;
  }
  // On a line with text the definition starts the next line, after a hard
  // return.
  if (!s_.push(n) || !s_.push(code::kHardReturn)) failed_ = true;
  return false;
}

bool LineLayout::load(bool fresh) {
  placed_ = false;
  end_ = 0;
  if (fresh) {
    std::memset(line_, 0, kPageBytes);
    if (get(wpc::kPendingRuler) != 0) {
      set(wpc::kRulerCode, get(wpc::kPendingRuler));
      set(wpc::kLeftMargin, get(wpc::kPendingMargin));
    }
    set(wpc::kRightMargin, rulers_.right(get(wpc::kRulerCode)));
    pos_ = start_column();
  } else {
    pos_ = line_column();
  }
  // The nearest tab left of the write position, not below the left margin:
  // placing characters only ever adds tabs to its right.
  last_tab_ = pos_ - 1;
  while (last_tab_ >= 0 && last_tab_ >= get(wpc::kLeftMargin) && line_[last_tab_] != code::kTab) --last_tab_;
  bool complete = false;
  while (!complete && !failed_) {
    bool from_document = false;
    int c = next_input(&from_document);
    if (from_document && c <= code::kInlineRulerLast) {
      if (!inline_ruler(&c)) continue;
      if (c < 0) break;
    }
    complete = place(c);
  }
  if (!failed_ && is_ruler_select(end_)) skip_tail();
  core::slot_set(kRSlot, static_cast<std::uint16_t>(kLinePage + std::min(pos_, kLastColumn)));
  return !failed_;
}

// The characters after column `at` up to p go back in front of the input
// (the last first), and a soft line end takes column at + 1.
void LineLayout::soft_end(int at, int p) {
  for (int col = p; col > at; --col) {
    if (!s_.push(line_[col])) failed_ = true;
    line_[col] = 0;
  }
  line_[at + 1] = code::kSoftLineEnd;
  pos_ = at + 2;
  end_ = code::kSoftLineEnd;
}

// Text under a right stop, or under a decimal stop before the decimal
// character, grows leftwards from the stop into the tab's fillers.
bool LineLayout::align(int p, int c) {
  const int tab = last_tab_;
  if (tab < get(wpc::kLeftMargin) || tab < 0 || tab >= p || line_[tab + 1] != code::kFiller) return false;
  const std::optional<Stop> stop = rulers_.next_stop(get(wpc::kRulerCode), tab);
  if (!stop || stop->kind == StopKind::kPlain || p > stop->column) return false;
  if (stop->kind == StopKind::kDecimal && c == (page().decimal_char | 0x80)) return false;
  int last_filler = tab + 1;
  while (last_filler + 1 < p && line_[last_filler + 1] == code::kFiller) ++last_filler;
  std::memmove(line_ + last_filler, line_ + last_filler + 1, static_cast<std::size_t>(p - last_filler));
  line_[p] = 0;
  placed_ = true;
  return true;
}

bool LineLayout::place(int c) {
  if (c == kRecordSeparator) c = code::kHardReturn;
  const int p = pos_;
  const int k = classified(c);
  const auto done = [&](int at_end, int next) {
    end_ = at_end;
    pos_ = next;
    return true;
  };
  if (p >= kLastColumn) {
    // No column after this one for a soft line end: the line is full.
    if (is_line_end(k)) {
      line_[p] = static_cast<std::uint8_t>(c);
      return done(k, p + 1);
    }
    if (!s_.push(c)) failed_ = true;
    line_[p] = code::kSoftLineEnd;
    return done(code::kSoftLineEnd, p + 1);
  }
  line_[p] = static_cast<std::uint8_t>(c);
  if (k == code::kTab) {
    last_tab_ = p;
    if (const std::optional<Stop> stop = rulers_.next_stop(get(wpc::kRulerCode), p)) {
      std::fill(line_ + p + 1, line_ + stop->column, code::kFiller);
      pos_ = stop->column;
      placed_ = true;
      return false;
    }
    line_[p] = code::kHardReturn;
    return done(code::kHardReturn, p + 1);
  }
  bool blank = is_blank(k);
  if (k == code::kIndentMark) {
    const int pending = get(wpc::kPendingRuler);
    const int current = get(wpc::kRulerCode);
    const int r = pending != 0 ? pending : current;
    if (rulers_.left(r) == get(wpc::kPendingMargin) && rulers_.left(current) == get(wpc::kLeftMargin)) {
      // A hanging indent: the following lines start after the mark.
      if (p + 2 < get(wpc::kRightMargin)) set(wpc::kPendingMargin, p + 1);
      set(wpc::kPendingRuler, current);
      pos_ = p + 1;
      placed_ = true;
      return false;
    }
    blank = true;
  }
  if (is_ruler_select(k)) {
    set(wpc::kPendingRuler, k + kSelectToCode);
    set(wpc::kPendingMargin, rulers_.left(k + kSelectToCode));
    return done(k, p + 1);
  }
  if (is_line_end(k)) return done(k, p + 1);
  if (align(p, c)) return false;
  const int right = std::min<int>(get(wpc::kRightMargin), kLastFillColumn);
  if (p < right || (p == right && blank)) {
    pos_ = p + 1;
    placed_ = true;
    return false;
  }
  if (p == right) {
    const int left = get(wpc::kLeftMargin);
    for (int q = p - 1; q >= left && q >= 0; --q) {
      const int at = line_[q];
      if (at == code::kTab || at == code::kFiller) break;
      if (is_blank(at)) {
        soft_end(q, p);
        return true;
      }
    }
    line_[p + 1] = code::kSoftLineEnd;
    return done(code::kSoftLineEnd, p + 2);
  }
  // Beyond the right margin. A first character that fits nowhere still
  // stays, so that every load takes something from the input.
  if (blank || (!placed_ && p == start_column())) {
    line_[p + 1] = code::kSoftLineEnd;
    return done(code::kSoftLineEnd, p + 2);
  }
  if (!s_.push(c)) failed_ = true;
  line_[p] = code::kSoftLineEnd;
  return done(code::kSoftLineEnd, p + 1);
}

// ---- storing ----

bool LineLayout::out(int c) {
  if (failed_) return false;
  if (!s_.put(wpc::kOutputPtr, get(wpc::kOutputChannel), c)) failed_ = true;
  return !failed_;
}

int LineLayout::write_line() {
  for (int col = 0; col < kLineColumns; ++col) {
    const int c = line_[col];
    if (c == 0) continue;
    if (!out(c)) return -1;
    const int k = classified(c);
    if (is_line_end(k)) return k;
  }
  return code::kHardReturn;
}

bool LineLayout::store() {
  if (get(wpc::kRulerCode) == kRuler5Inline) {
    // The ruler 5 this definition replaces, for moving back over it.
    rulers_.make_line(kRulerOfPrevious5, line_);
    if (write_line() < 0 || !out(get(wpc::kChangeRuler)) || !out(get(wpc::kChangeMargin))) return false;
    rulers_.make_line(kRuler5, line_);
    set(wpc::kRulerCode, kRulerOfPrevious5);
    rulers_.define(line_);
    set(wpc::kRulerCode, kRuler5Inline);
    set(wpc::kChangeRuler, kRuler5Code);
    set(wpc::kChangeMargin, 0);
  }
  const int end = write_line();
  if (end < 0) return false;
  const int current = get(wpc::kRulerCode);
  const int left = get(wpc::kLeftMargin);
  if (is_ruler_select(end)) {
    set(wpc::kChangeRuler, end + kSelectToCode);
    set(wpc::kChangeMargin, 0);
    if (left != rulers_.left(current)) {
      if (!out(code::kIndentMark) || !out(left) || !out(code::kIndentMark)) return false;
      set(wpc::kLeftMargin, rulers_.left(get(wpc::kPendingRuler)));
    }
    return out(current & ~kCodeToSelect);
  }
  if (current < kInlineBase && left != rulers_.left(current)) set(wpc::kChangeMargin, left);
  return true;
}

void LineLayout::store_plain() {
  for (int col = 0; col < kLineColumns; ++col) {
    const int c = line_[col];
    if (is_line_end(classified(c))) return;
    const bool as_blank = c == 0 || c == code::kTab || c == code::kIndentMark || c == code::kBlankForSearch ||
                          c == code::kBlank || c == code::kFiller;
    if (as_blank) {
      if (!out(code::kBlank)) return;
    } else if (c >= code::kBlank && !out(c)) {
      return;
    }
  }
}

// ---- moving back ----

// A byte 5 read backwards starts a ruler-5 line: the previous ruler 5 comes
// back from the ruler-6 line stored before it. When the bytes before it are
// not that (no 6 within a line's reach), they are written back and the 5 is
// an ordinary byte.
bool LineLayout::undo_ruler5() {
  std::array<std::uint8_t, kUndoReach> back{};
  int count = 0;
  bool found = false;
  for (int c; count < kUndoReach && s_.prev(&c);) {
    back[static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(c);
    if (count > 2 && c == kRulerOfPrevious5) {
      found = true;
      break;
    }
  }
  if (!found) {
    for (int i = count - 1; i >= 0; --i)
      if (!s_.put(wpc::kOutputPtr, kChanNewDocument, back[static_cast<std::size_t>(i)])) break;
    return false;
  }
  const int margin_before = back[0];
  const int ruler_before = back[1];
  set(wpc::kChangeMargin, margin_before);
  set(wpc::kChangeRuler, ruler_before);
  std::memset(line_, 0, kLineColumns);
  for (int i = count - 1, col = 0; i >= 2; --i) line_[col++] = back[static_cast<std::size_t>(i)];
  set(wpc::kRulerCode, kRulerOfPrevious5);
  rulers_.define(line_);
  set(wpc::kRulerCode, kRuler5);
  rulers_.define(line_);
  set(wpc::kRulerCode, ruler_before);
  const int margins_of = ruler_before == kRuler5Code ? kRulerOfPrevious5 : ruler_before;
  set(wpc::kLeftMargin, rulers_.left(margins_of));
  set(wpc::kRightMargin, rulers_.right(margins_of));
  if (margin_before != 0) set(wpc::kLeftMargin, margin_before);
  return true;
}

void LineLayout::line_back() {
  set(wpc::kPendingMargin, get(wpc::kLeftMargin));
  int c;
  if (!s_.prev(&c)) return;
  [&] {
    if (const int s = classified(c); is_ruler_select(s)) {
      // The last byte of a ruler change tail: the ruler in force before it.
      set(wpc::kChangeRuler, s + kSelectToCode);
      set(wpc::kChangeMargin, 0);
      set(wpc::kRulerCode, s + kSelectToCode);
      set(wpc::kLeftMargin, rulers_.left(s + kSelectToCode));
      set(wpc::kRightMargin, rulers_.right(s + kSelectToCode));
      if (!s_.prev(&c)) return;
      if (c == code::kIndentMark) {
        int margin;
        if (!s_.prev(&margin)) return;
        set(wpc::kLeftMargin, margin);
        set(wpc::kChangeMargin, margin);
        if (!s_.prev(&c) || !s_.prev(&c)) return;
      }
    }
    for (;;) {
      if (c == kRuler5) (void)undo_ruler5();
      if (classified(c) == code::kIndentMark) {
        set(wpc::kChangeMargin, 0);
        set(wpc::kLeftMargin, rulers_.left(get(wpc::kRulerCode)));
      }
      if (!s_.push_twice(c) || !s_.prev(&c)) return;
      if (is_line_end(classified(c))) {
        (void)s_.put(wpc::kOutputPtr, kChanNewDocument, c);  // a failed write leaves STATUS set
        return;
      }
    }
  }();
  // The line in front of the input is loaded next under the ruler and
  // margin found for it.
  set(wpc::kPendingRuler, get(wpc::kRulerCode));
  set(wpc::kPendingMargin, get(wpc::kLeftMargin));
}

bool LineLayout::push_line() {
  for (int col = kLastColumn; col >= 0; --col) {
    const int c = line_[col];
    if (c == 0 || c == code::kFiller) continue;
    if (!s_.push_twice(c)) return false;
  }
  return true;
}

// ---- the functions ----

void wp_fill_line(Block& b) {
  check_layout_streams(b, 0);
  const int col = line_column();
  require(col >= 0 && col < kLineColumns);
  LineLayout(b).load(false);
}

void wp_load_line(Block& b) {
  check_layout_streams(b, 0);
  LineLayout(b).load(true);
}

void wp_store_line(Block& b) {
  check_streams(b, kOut);
  LineLayout(b).store();
}

void wp_store_plain(Block& b) {
  check_streams(b, kOut);
  LineLayout(b).store_plain();
}

void wp_line_back(Block& b) {
  check_streams(b, kOut | kPush);
  LineLayout(b).line_back();
}

}  // namespace interp::wp
