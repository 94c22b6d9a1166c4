#include "vurn/lib/lib_compact_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vurn::CompactionPlan;
using vurn::ExtentFault;
using vurn::ExtentList;
using vurn::LibExtent;
using vurn::LibraryHeader;

struct Program {
  int prog;
  std::uint32_t first;
  std::uint32_t size;
  std::uint32_t state = 0;
};

LibraryHeader header_of(const std::vector<Program>& programs, std::uint8_t index_key = 0) {
  LibraryHeader h;
  h.bytes()[vurn::kLibInfo + vurn::kLiControlBytes] = static_cast<std::byte>(index_key);
  for (const Program& p : programs) {
    h.set_entry(p.prog, vurn::lib_entry(p.first, p.state));
    h.set_size(p.prog, static_cast<std::uint8_t>(p.size));
  }
  return h;
}

// "prog:from>to ..." of a plan, the set-aside program last, then the next
// free sector.
std::string moves_of(const CompactionPlan& plan) {
  std::string text;
  for (const vurn::CompactionMove& m : plan.view())
    text += std::to_string(m.from.prog) + ":" + std::to_string(m.from.first) + ">" + std::to_string(m.to) + " ";
  if (plan.has_aside)
    text += "aside " + std::to_string(plan.aside.from.prog) + ":" + std::to_string(plan.aside.from.first) + ">" +
            std::to_string(plan.aside.to) + " ";
  return text + "next " + std::to_string(plan.next_free);
}

std::string plan_of(const std::vector<Program>& programs, int set_aside = -1, std::uint32_t capacity = 8192) {
  const LibraryHeader h = header_of(programs);
  ExtentList list;
  LibExtent aside;
  bool has_aside = false;
  if (vurn::collect_extents(h, set_aside, capacity, list, aside, has_aside) != ExtentFault::kOk) return "refused";
  return moves_of(vurn::plan_compaction(list, h.first_program_sector(), has_aside ? &aside : nullptr));
}

// Each plan worked out by hand from the chooser's rules.
TEST(CompactionPlan, ChooserFillsGapsByExactFitThenLargestThenMovesTheFirstDown) {
  struct Case {
    const char* name;
    std::vector<Program> programs;
    int set_aside;
    const char* expected;
  };
  const Case cases[] = {
      {"already compact: nothing moves", {{1, 4, 3}, {2, 7, 5}}, -1, "1:4>4 2:7>7 next 12"},
      // Gap 6 at 4: 2 fits it exactly (limit 2 from 3 on the way). 1 stays;
      // the gap of 6 behind it takes the largest below it (4), and the gap
      // of 2 left equals the limit: the remembered smallest, 3.
      {"exact fit, largest fit, remembered smallest",
       {{1, 10, 3}, {2, 13, 6}, {3, 19, 2}, {4, 21, 4}},
       -1,
       "2:13>4 1:10>10 4:21>13 3:19>17 next 19"},
      // Nothing below the gap of 4: the first moves down over its own
      // place; then the gap of 4 is below the limit 5: the first again.
      {"no fit: first moved down", {{1, 8, 5}, {2, 13, 5}}, -1, "1:8>4 2:13>9 next 14"},
      // Of two equal largest fits the higher one is taken.
      {"equal largest fits: the higher one",
       {{1, 14, 2}, {2, 16, 3}, {3, 19, 3}},
       -1,
       "3:19>4 2:16>7 1:14>10 next 12"},
      // The first taken is itself the smallest: the limit goes with it, and
      // the later gap of 5 does not ask for that extent again.
      {"smallest taken as the first is forgotten",
       {{1, 7, 5}, {2, 14, 7}, {3, 21, 9}},
       -1,
       "1:7>4 2:14>9 3:21>16 next 25"},
      {"set aside program placed last",
       {{1, 6, 2}, {255, 8, 3}, {2, 11, 4}},
       255,
       "1:6>4 2:11>6 aside 255:8>10 next 13"},
      // A program asked to be set aside that is not there adds nothing.
      {"missing set aside program", {{1, 6, 2}}, 255, "1:6>4 next 6"},
      {"empty library", {}, -1, "next 4"},
      {"a program of no sectors", {{1, 6, 0}, {2, 9, 2}}, -1, "2:9>4 1:6>6 next 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_of(c.programs, c.set_aside), c.expected);
  }
}

TEST(CompactionPlan, PlacesBehindTheNameIndexAndKeepsStateBits) {
  const LibraryHeader h = header_of({{1, 40, 2, 2}, {2, 50, 1, 0}}, 8);
  ExtentList list;
  LibExtent aside;
  bool has_aside = false;
  ASSERT_EQ(vurn::collect_extents(h, -1, 96, list, aside, has_aside), ExtentFault::kOk);
  const CompactionPlan plan = vurn::plan_compaction(list, h.first_program_sector(), nullptr);
  EXPECT_EQ(moves_of(plan), "1:40>32 2:50>34 next 35");
  EXPECT_EQ(plan.view()[0].from.state, 2u);
}

TEST(CompactionPlan, RefusesExtentsThatCannotBeMovedSafely) {
  struct Case {
    const char* name;
    std::vector<Program> programs;
    int set_aside;
    std::uint32_t capacity;
    ExtentFault fault;
  };
  const Case cases[] = {
      {"inside the header", {{1, 2, 3}}, -1, 64, ExtentFault::kBeforePrograms},
      {"behind the end of the file", {{1, 60, 5}}, -1, 64, ExtentFault::kPastEnd},
      {"ending exactly at the end", {{1, 59, 5}}, -1, 64, ExtentFault::kOk},
      {"two programs sharing a sector", {{1, 4, 5}, {2, 8, 2}}, -1, 64, ExtentFault::kOverlap},
      {"the set-aside program overlapping another", {{1, 4, 5}, {255, 6, 2}}, 255, 64, ExtentFault::kOverlap},
      {"adjacent programs", {{1, 4, 5}, {2, 9, 2}}, -1, 64, ExtentFault::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtentList list;
    LibExtent aside;
    bool has_aside = false;
    EXPECT_EQ(vurn::collect_extents(header_of(c.programs), c.set_aside, c.capacity, list, aside, has_aside),
              c.fault);
  }
}

}  // namespace
