#include "vurn/keyed/track_compact.h"

#include <algorithm>

namespace vurn {
namespace {

struct Run {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // behind the last byte
};

bool crosses(const Run& a, std::uint32_t start, std::uint32_t end) { return a.start < end && start < a.end; }

// Second-page bytes that no write before the first page's may touch.
class SecondPage {
 public:
  void take(std::uint32_t start, std::uint32_t end) {
    start = std::max(start, kTrackPageBoundary);
    if (start < end) taken_.push_back({start, end});
  }
  bool free(std::uint32_t start, std::uint32_t end) const {
    return std::none_of(taken_.begin(), taken_.end(), [&](const Run& r) { return crosses(r, start, end); });
  }
  // The lowest start from `low` on of `length` free bytes that begins below
  // `below`; kTrackSize when there is none.
  std::uint32_t lowest_free(std::uint32_t low, std::uint32_t length, std::uint32_t below) const {
    std::vector<std::uint32_t> starts{low};
    for (const Run& r : taken_)
      if (r.end > low) starts.push_back(r.end);
    std::sort(starts.begin(), starts.end());
    for (const std::uint32_t s : starts) {
      if (s >= below || s + length > kTrackSize) break;
      if (free(s, s + length)) return s;
    }
    return kTrackSize;
  }

 private:
  std::vector<Run> taken_;
};

}  // namespace

TrackLayout plan_track_compaction(std::span<const TrackRecord> records, std::uint32_t data_start) {
  constexpr std::uint32_t kBoundary = kTrackPageBoundary;
  TrackLayout layout;
  layout.offset.reserve(records.size());
  for (const TrackRecord& r : records) layout.offset.push_back(r.offset);

  // 1. The first page's records, packed from the data start in entry order.
  // Their entries lie in the first page too (the index ends before the data
  // area starts).
  std::vector<bool> settled(records.size(), false);
  std::uint32_t packed_end = data_start;  // room of the first page from here ...
  std::uint32_t room_end = data_start < kBoundary ? kBoundary : data_start;  // ... to here
  std::size_t straddler = records.size();
  if (data_start < kBoundary) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const TrackRecord& r = records[i];
      if (r.offset + r.length <= kBoundary) {
        layout.offset[i] = packed_end;
        packed_end += r.length;
        settled[i] = true;
      } else if (r.offset < kBoundary) {
        straddler = i;  // its first-page bytes stay while it does
        room_end = r.offset;
      }
    }
  }

  // 2. From the topmost record down: each moves to the lowest room below it
  // that nothing uses, until one finds none.
  SecondPage second;
  for (const TrackRecord& r : records) second.take(r.offset, r.offset + r.length);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!settled[i]) order.push_back(i);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return records[a].offset > records[b].offset; });
  for (const std::size_t i : order) {
    const TrackRecord& r = records[i];
    if (r.entry_offset < kBoundary && r.entry_offset + kEntryFixedBytes > kBoundary) break;
    const bool entry_in_second = r.entry_offset >= kBoundary;
    std::uint32_t to = kTrackSize;
    const std::uint32_t end = packed_end + r.length;
    const bool first_page_room =
        !entry_in_second && packed_end < r.offset &&
        (end <= room_end || (room_end == kBoundary && second.free(kBoundary, end)));
    if (first_page_room) {
      to = packed_end;
      packed_end = end;
    } else {
      to = second.lowest_free(std::max(data_start, kBoundary), r.length, r.offset);
      if (to == kTrackSize) break;
    }
    layout.offset[i] = to;
    second.take(to, to + r.length);
    if (i == straddler) room_end = kBoundary;
  }

  std::uint32_t used = 0;
  layout.free_position = std::max(packed_end, data_start);
  for (std::size_t i = 0; i < records.size(); ++i) {
    used += records[i].length;
    layout.free_position = std::max(layout.free_position, layout.offset[i] + records[i].length);
  }
  layout.gaps_left = layout.free_position - data_start != used;
  return layout;
}

}  // namespace vurn
