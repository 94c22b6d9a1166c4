// The region list: how a closing region merges with those already there,
// and position arithmetic on screens of different widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tio/tio.h"

namespace {

// First and last cell of a region, both inside it. The cells between follow in reading order, not
// as a rectangle: {2, 20, 3, 4} goes from column 20 to the end of row 2 and on to column 4 of row
// 3.
struct Box {
  int r0, c0, r1, c1;
};

// The list as "r,c-r,c r,c-r,c".
std::string listed() {
  std::string out;
  for (const tio_region* r = t_state.head.next; r != nullptr; r = r->next) {
    if (!out.empty()) out += ' ';
    out += std::to_string(r->start_row) + "," + std::to_string(r->start_col) + "-" +
           std::to_string(r->end_row) + "," + std::to_string(r->end_col);
  }
  return out;
}

// t_state is global and outlives each test, so the list, the pending region and the open flag are
// reset together. Each node is unlinked before it is deleted; head itself is no region and stays.
void clear_list() {
  while (tio_region* r = t_state.head.next) {
    t_state.head.next = r->next;
    delete r;
  }
  delete t_state.pending;
  t_state.pending = nullptr;
  t_state.region_open = 0;
}

class Regions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Last indices, not counts: 24 rows of 80 cells. Set before each test because one of them
    // widens the screen.
    t_state.last_row = 23;
    t_state.last_col = 79;
    clear_list();
  }
  void TearDown() override { clear_list(); }
};

TEST_F(Regions, AClosingRegionMergesWithTheRegionsItMeets) {
  struct Case {
    const char* name;
    std::vector<Box> before;
    Box fresh;
    int rc;
    const char* after;
  };
  // In the bridging case 2,8-2,21 starts inside one region and ends inside the other, so a single
  // 2,5-2,25 is left. An end that is not behind its start gives -1 and leaves the list as it was,
  // so a region of one cell is refused too.
  const Case cases[] = {
      {"first region", {}, {2, 5, 2, 9}, 0, "2,5-2,9"},
      {"kept in start order", {{5, 0, 5, 3}, {1, 0, 1, 3}}, {3, 0, 3, 3}, 0,
       "1,0-1,3 3,0-3,3 5,0-5,3"},
      {"covering two replaces both", {{2, 5, 2, 9}, {2, 20, 3, 4}, {9, 0, 9, 1}}, {2, 0, 4, 0}, 0,
       "2,0-4,0 9,0-9,1"},
      {"start inside extends back", {{2, 5, 2, 9}}, {2, 7, 2, 30}, 0, "2,5-2,30"},
      {"end inside extends forward", {{2, 5, 2, 9}}, {1, 70, 2, 6}, 0, "1,70-2,9"},
      {"inside one becomes that one", {{2, 5, 2, 9}}, {2, 6, 2, 8}, 0, "2,5-2,9"},
      {"bridging two joins them", {{2, 5, 2, 9}, {2, 20, 2, 25}}, {2, 8, 2, 21}, 0, "2,5-2,25"},
      {"end at the start fails", {{1, 0, 1, 3}}, {4, 4, 4, 4}, -1, "1,0-1,3"},
      {"end before the start fails", {{1, 0, 1, 3}}, {4, 4, 3, 70}, -1, "1,0-1,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_list();
    // These regions go through the same calls, so they must not overlap, or they would merge
    // before the case begins.
    for (const Box& b : c.before) {
      ASSERT_EQ(t_region_begin(b.r0, b.c0), 0);
      ASSERT_EQ(t_region_end(b.r1, b.c1), 0);
    }
    ASSERT_EQ(t_region_begin(c.fresh.r0, c.fresh.c0), 0);
    EXPECT_EQ(t_region_end(c.fresh.r1, c.fresh.c1), c.rc);
    EXPECT_EQ(listed(), c.after);
    // The region counts as closed after a failed end too.
    EXPECT_EQ(t_state.region_open, 0);
  }
}

TEST_F(Regions, BeginWhileOpenKeepsTheFirstStartAndEndWithoutBeginFails) {
  EXPECT_EQ(t_region_end(3, 3), -1);
  ASSERT_EQ(t_region_begin(1, 1), 0);
  // This begin returns 0 but changes nothing: the region still starts at 1,1, not at 2,2.
  ASSERT_EQ(t_region_begin(2, 2), 0);
  EXPECT_EQ(t_region_end(2, 5), 0);
  EXPECT_EQ(listed(), "1,1-2,5");
  // A failed end forgets the begun region: the next end has nothing to end.
  ASSERT_EQ(t_region_begin(4, 4), 0);
  EXPECT_EQ(t_region_end(4, 0), -1);
  EXPECT_EQ(t_region_end(4, 9), -1);
  EXPECT_EQ(listed(), "1,1-2,5");
}

TEST_F(Regions, LookUpAndDistanceFollowTheScreenWidth) {
  // The region wraps: columns 75 to 79 of row 1, then 0 to 3 of row 2. The look-ups test the cells
  // just outside both ends.
  ASSERT_EQ(t_region_begin(1, 75), 0);
  ASSERT_EQ(t_region_end(2, 3), 0);
  EXPECT_EQ(t_region_at(1, 74), nullptr);
  EXPECT_NE(t_region_at(1, 79), nullptr);
  EXPECT_NE(t_region_at(2, 3), nullptr);
  EXPECT_EQ(t_region_at(2, 4), nullptr);
  // One row of 80 cells plus 3 - 75 gives 8; with the positions swapped the sign turns.
  EXPECT_EQ(t_distance(1, 75, 2, 3), 8);
  EXPECT_EQ(t_distance(2, 3, 1, 75), -8);
  // On a 132-column screen a row holds 132 cells, and (1, 100) lies inside.
  t_state.last_col = 131;
  // Now 132 + 3 - 75 = 60: the same stored region covers more cells because the width is taken
  // from last_col at the time of the call.
  EXPECT_EQ(t_distance(1, 75, 2, 3), 60);
  EXPECT_NE(t_region_at(1, 100), nullptr);
}

}  // namespace
