// Where compaction puts a track's records (track_compact.h): the layouts of
// the boundary cases, and for many random tracks the proof that matters: a
// write of the second page first and of the first page last leaves, after
// either write, every record readable through its entry as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vurn/format/element_format.h"
#include "vurn/keyed/track_compact.h"

namespace {

using vurn::kTrackPageBoundary;
using vurn::kTrackSize;
using vurn::TrackRecord;

// Data files of key 9 (E 12): entry k of a track at track byte 7 + 12k.
std::uint32_t entry_at(std::uint32_t k) { return 7 + 12 * k; }

struct LayoutCase {
  const char* name;
  std::uint32_t data_start;
  std::vector<TrackRecord> records;
  std::vector<std::uint32_t> offsets;  // expected new places
  std::uint32_t free_position;
  bool gaps_left;
};

const LayoutCase kLayouts[] = {
    {"FirstPageRecordsPackInEntryOrder", 1024,
     {{entry_at(0), 2000, 100}, {entry_at(1), 1024, 50}, {entry_at(2), 3000, 96}},
     {1024, 1124, 1174}, 1270, false},
    {"SecondPageRecordMovesIntoTheGapBelowIt", 7680,
     {{entry_at(1), 7680, 100}, {entry_at(3), 7980, 150}},
     {7680, 7780}, 7930, false},
    {"ARecordLongerThanTheGapBelowItStays", 7680,
     {{entry_at(3), 7880, 250}},
     {7880}, 8130, true},
    {"TheTopmostMovesIntoFirstPageRoom", 1024,
     {{entry_at(0), 1024, 100}, {entry_at(1), 3000, 100}, {entry_at(2), 6000, 200}},
     // The first page packs to 1224; the record at 6000 fits there.
     {1024, 1124, 1224}, 1424, false},
    {"TheTopmostMovesIntoFirstPageRoomAndOverTheBoundary", 3328,
     {{entry_at(0), 3328, 256}, {entry_at(1), 3600, 256}, {entry_at(2), 3860, 200}, {entry_at(3), 6000, 100}},
     // Packed to 4040, the first page takes 56 of its bytes, free ones of
     // the second page the rest.
     {3328, 3584, 3840, 4040}, 4140, false},
    {"FirstPageRecordsPackBelowAStraddlerThatStays", 3584,
     {{entry_at(0), 3584, 256}, {entry_at(1), 3900, 256}},
     {3584, 3900}, 4156, true},
    {"AStraddlerMovesIntoRoomBelowIt", 1024,
     {{entry_at(0), 3900, 100}, {entry_at(1), 4000, 200}},
     {1024, 1124}, 1324, false},
    {"ARecordWhoseEntryLiesInTheSecondPageMovesWithinIt", 6144,
     {{entry_at(400), 6500, 100}},
     {6144}, 6244, false},
    {"AnEntryAcrossTheBoundaryKeepsItsRecordAndThoseBelow", 6144,
     {{4094, 7000, 100}, {entry_at(1), 6300, 100}},
     {7000, 6300}, 7100, true},
};

class TrackLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TrackLayouts, RecordsGoWhereTheWriteOrderAllows) {
  const LayoutCase& c = GetParam();
  const vurn::TrackLayout layout = vurn::plan_track_compaction(c.records, c.data_start);
  EXPECT_EQ(layout.offset, c.offsets);
  EXPECT_EQ(layout.free_position, c.free_position);
  EXPECT_EQ(layout.gaps_left, c.gaps_left);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// A track as bytes: each record filled with a byte of its own, its entry
// holding its place (two bytes, as an entry's first three hold it).
struct Image {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kTrackSize, 0);
};

void place(Image& image, const TrackRecord& r, std::uint32_t at, std::uint8_t fill) {
  std::fill(image.bytes.begin() + at, image.bytes.begin() + at + r.length, fill);
  image.bytes[r.entry_offset] = static_cast<std::uint8_t>(at >> 8);
  image.bytes[r.entry_offset + 1] = static_cast<std::uint8_t>(at & 0xFF);
}

// Every record readable through its entry, whole, with its own bytes.
bool readable(const Image& image, const std::vector<TrackRecord>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TrackRecord& r = records[i];
    const std::uint32_t at = image.bytes[r.entry_offset] << 8 | image.bytes[r.entry_offset + 1];
    for (std::uint32_t b = 0; b < r.length; ++b)
      if (at + b >= kTrackSize || image.bytes[at + b] != static_cast<std::uint8_t>(i + 1)) return false;
  }
  return true;
}

TEST(TrackCompaction, EitherPageWrittenAloneLeavesEveryRecordReadable) {
  std::mt19937 rng(7);
  int moved = 0, tracks = 0;
  for (int round = 0; round < 3000; ++round) {
    // Index of 2 to 30 sectors; records of 1-256 bytes with gaps between.
    const std::uint32_t index_sectors = 2 + rng() % 29;
    const std::uint32_t data_start = index_sectors * 256;
    const std::uint32_t entries = (data_start - 7) / 12;
    std::vector<TrackRecord> records;
    std::uint32_t at = data_start;
    std::vector<std::uint32_t> used;
    while (records.size() < 40) {
      at += rng() % 3 == 0 ? rng() % 300 : 0;
      const std::uint32_t length = 1 + rng() % 256;
      if (at + length > kTrackSize) break;
      std::uint32_t k = rng() % entries;
      while (std::find(used.begin(), used.end(), k) != used.end()) k = (k + 1) % entries;
      used.push_back(k);
      records.push_back({entry_at(k), at, length});
      at += length;
    }
    std::sort(records.begin(), records.end(),
              [](const TrackRecord& a, const TrackRecord& b) { return a.entry_offset < b.entry_offset; });
    const vurn::TrackLayout layout = vurn::plan_track_compaction(records, data_start);
    SCOPED_TRACE("round " + std::to_string(round));

    Image before, after;
    std::uint32_t end = data_start;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto fill = static_cast<std::uint8_t>(i + 1);
      place(before, records[i], records[i].offset, fill);
      place(after, records[i], layout.offset[i], fill);
      ASSERT_GE(layout.offset[i], data_start);
      end = std::max(end, layout.offset[i] + records[i].length);
      moved += layout.offset[i] != records[i].offset;
    }
    ASSERT_TRUE(readable(after, records)) << "the new places overlap";
    ASSERT_EQ(layout.free_position, end);
    // The second page as compaction writes it first: the new entries and the
    // moved records' bytes there, the rest as it was.
    Image second_first = before;
    for (std::uint32_t b = kTrackPageBoundary; b < data_start; ++b) second_first.bytes[b] = after.bytes[b];
    for (std::size_t i = 0; i < records.size(); ++i)
      if (layout.offset[i] != records[i].offset)
        for (std::uint32_t b = std::max(layout.offset[i], kTrackPageBoundary);
             b < layout.offset[i] + records[i].length; ++b)
          second_first.bytes[b] = after.bytes[b];
    ASSERT_TRUE(readable(second_first, records)) << "cut after the second page";
    Image both = second_first;
    std::copy(after.bytes.begin(), after.bytes.begin() + kTrackPageBoundary, both.bytes.begin());
    ASSERT_TRUE(readable(both, records)) << "both pages";
    ++tracks;
  }
  EXPECT_GT(moved, 1000) << "compaction moved records in " << tracks << " tracks";
}

}  // namespace
