/*
 * Keeps a packed table of ruler entries in the control block and converts between those entries
 * and their text form, the ruler line. A lookup reduces the ruler code to a number, finds the
 * entry's margins and the extent of its stop bytes, and decodes the stops only within that extent.
 * Nothing is cached, so a lookup after a definition sees the new bytes. Because entries have
 * varying lengths and no gaps, changing one ruler means decoding the others first and then writing
 * the whole table again.
 */
#include "interp/wp/wp_rulers.h"

#include <array>
#include <cstring>

#include "interp/wp/wp_control.h"

namespace interp::wp {
namespace {

constexpr int kRulers = 6;
constexpr int kIndexBase = wpc::kRulerEnd.offset;  // 512
constexpr int kFirstEntry = wpc::kRulerEntries.offset;
constexpr int kAreaEnd = wpc::kRulerEntries.offset + wpc::kRulerEntries.width;
// Entries are written below this offset: byte 512 holds the offset after the
// last one in one byte.
constexpr int kWriteEnd = kIndexBase + 255;
constexpr int kEntryHead = 2;        // the two margins
constexpr int kSmallestEntry = 3;    // the margins and the 0
// A stop takes at least one byte, so no more than this many could be written back.
constexpr int kMaxStops = kWriteEnd - kFirstEntry;

constexpr std::uint8_t kDecimalAlias = 171;
constexpr std::uint8_t kRightAlias = 188;
constexpr int kWholeLineRight = kLastFillColumn;

struct Definition {
  int left = 0;
  int right = kWholeLineRight;
  std::array<Stop, kMaxStops> stops{};
  int count = 0;
};

int stop_bytes(const Stop& s) { return s.kind == StopKind::kPlain ? 1 : 2; }

}  // namespace

int Rulers::number(int code) {
  // Code 130 gives 2, while 135 gives 7 and so 0.
  const int n = code & 15;
  return n >= 1 && n <= kRulers ? n : 0;
}

Rulers::Entry Rulers::entry(int ruler) const {
  const Entry whole{0, kWholeLineRight, 0, 0};
  if (ruler == 0) return whole;
  const int start = kIndexBase + cb_[kIndexBase + ruler];
  if (start < kFirstEntry) return whole;
  // start is at most 512 + 255: the margins always lie in the area.
  Entry e{cb_[start], cb_[start + 1], start + kEntryHead, start + kEntryHead};
  for (int at = e.first_stop; at < kAreaEnd && cb_[at] != 0;) {
    const bool marked = cb_[at] == static_cast<int>(StopKind::kDecimal) || cb_[at] == static_cast<int>(StopKind::kRight);
    // A kind byte in the last byte of the area has no column after it. Leaving stops_end in front
    // of it keeps for_each_stop from reading past the area.
    if (marked && at + 1 >= kAreaEnd) break;
    at += marked ? 2 : 1;
    e.stops_end = at;
  }
  return e;
}

template <class Each>
void Rulers::for_each_stop(const Entry& e, Each each) const {
  for (int at = e.first_stop; at < e.stops_end;) {
    const int b = cb_[at];
    if (b == static_cast<int>(StopKind::kDecimal) || b == static_cast<int>(StopKind::kRight)) {
      if (!each(Stop{static_cast<StopKind>(b), cb_[at + 1]})) return;
      at += 2;
    } else {
      if (!each(Stop{StopKind::kPlain, b})) return;
      at += 1;
    }
  }
}

int Rulers::left(int code) const { return entry(number(code)).left; }
int Rulers::right(int code) const { return entry(number(code)).right; }

// Takes the first match in stored order, which is the nearest stop because define collects stops
// by rising column. A plain stop found here has a column of 1 to 161, so its byte can't be
// mistaken for 192, 193 or the 0 for none.
std::optional<Stop> Rulers::next_stop(int code, int column) {
  std::optional<Stop> found;
  for_each_stop(entry(number(code)), [&](const Stop& s) {
    if (s.column <= column || s.column > kLastColumn) return true;
    found = s;
    return false;
  });
  const int kind = !found ? 0 : found->kind == StopKind::kPlain ? found->column : static_cast<int>(found->kind);
  cb_[wpc::kTabKind.offset] = static_cast<std::uint8_t>(kind);
  return found;
}

void Rulers::define(const std::uint8_t* line) {
  const int target = number(cb_[wpc::kRulerCode.offset]);
  if (target == 0) return;
  const int decimal_code = cb_[wpc::kDecimalTabCode.offset];
  const int right_code = cb_[wpc::kRightTabCode.offset];

  // Indexed by ruler number; element 0 stays unused.
  std::array<Definition, kRulers + 1> defs;
  Definition& parsed = defs[static_cast<std::size_t>(target)];
  bool have_left = false;
  parsed.right = kLastColumn;  // a line without its closing 128
  for (int col = 1; col < kLineColumns; ++col) {
    const int c = line[col];
    if (c == code::kRulerLineEnd) {
      parsed.right = col;
      break;
    }
    std::optional<Stop> stop;
    if (c == code::kIndentMark) {
      // Only the first mark sets the margin. Without one, left stays 0, and make_line then draws
      // no mark.
      if (!have_left) parsed.left = col;
      have_left = true;
    } else if (c == code::kTab) {
      stop = Stop{StopKind::kPlain, col};
    } else if (c == decimal_code || c == kDecimalAlias) {
      stop = Stop{StopKind::kDecimal, col};
    } else if (c == right_code || c == kRightAlias) {
      stop = Stop{StopKind::kRight, col};
    }
    if (stop && parsed.count < kMaxStops) parsed.stops[static_cast<std::size_t>(parsed.count++)] = *stop;
  }
  // Every other ruler as it stands, read before anything is rewritten.
  for (int r = 1; r <= kRulers; ++r) {
    if (r == target) continue;
    Definition& d = defs[static_cast<std::size_t>(r)];
    const Entry e = entry(r);
    d.left = e.left;
    d.right = e.right;
    for_each_stop(e, [&](const Stop& s) {
      if (d.count == kMaxStops) return false;
      d.stops[static_cast<std::size_t>(d.count++)] = s;
      return true;
    });
  }
  int at = kFirstEntry;
  // Rulers with higher numbers are written first and take their room first.
  for (int r = kRulers; r >= 1; --r) {
    const Definition& d = defs[static_cast<std::size_t>(r)];
    // Room is kept for the smallest entry of every ruler still to come.
    const int stops_limit = kWriteEnd - 1 - kSmallestEntry * (r - 1);
    cb_[kIndexBase + r] = static_cast<std::uint8_t>(at - kIndexBase);
    cb_[at++] = static_cast<std::uint8_t>(d.left);
    cb_[at++] = static_cast<std::uint8_t>(d.right);
    for (int i = 0; i < d.count; ++i) {
      const Stop& s = d.stops[static_cast<std::size_t>(i)];
      // For ruler 6 the limit is 767 - 1 - 15 = 751: its closing 0 lands at 751 at the latest, and
      // five 3-byte entries then end at 767, offset 255, which still fits byte 512. The first stop
      // that doesn't fit ends the entry, even if a shorter one follows.
      if (at + stop_bytes(s) > stops_limit) break;
      if (s.kind != StopKind::kPlain) cb_[at++] = static_cast<std::uint8_t>(s.kind);
      cb_[at++] = static_cast<std::uint8_t>(s.column);
    }
    cb_[at++] = 0;
  }
  cb_[kIndexBase] = static_cast<std::uint8_t>(at - kIndexBase);
}

void Rulers::make_line(int n, std::uint8_t* line) const {
  const Entry e = entry(number(n));
  const auto put = [line](int col, int c) {
    // Entry bytes can reach 255, so columns outside the line are dropped here.
    if (col >= 0 && col < kLineColumns) line[col] = static_cast<std::uint8_t>(c);
  };
  std::memset(line, cb_[wpc::kRulerFill.offset], kLineColumns);
  line[0] = static_cast<std::uint8_t>(n);
  if (e.left != 0) {
    for (int col = 1; col < e.left; ++col) put(col, code::kBlank);
    put(e.left, code::kIndentMark);
  }
  put(e.right, code::kRulerLineEnd);
  const int decimal_code = cb_[wpc::kDecimalTabCode.offset];
  const int right_code = cb_[wpc::kRightTabCode.offset];
  // Stops go in last, so one that shares a column with a margin replaces the margin's mark.
  for_each_stop(e, [&](const Stop& s) {
    put(s.column, s.kind == StopKind::kPlain ? code::kTab : s.kind == StopKind::kDecimal ? decimal_code : right_code);
    return true;
  });
}

}  // namespace interp::wp
