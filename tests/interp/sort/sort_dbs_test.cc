// FETCH of a DBS-managed file: the record number goes into field 254, from
// which DBS reads the record; REC is left alone.
#include <gtest/gtest.h>

#include <string>

#include "tests/interp/dbs/dbs_fixture.h"
#include "tests/interp/sort/sort_fixture.h"

namespace {

using namespace dbstest;
using interp::core::page;

// Clears sort state on both sides of each test, as it belongs to the process and would outlive the
// fixture.
class SortDbsTest : public DbsTest {
 protected:
  void SetUp() override {
    DbsTest::SetUp();
    interp::core::sort_cleanup();
    store_acr("CUSTACR", {acr_record(-1, 10, join({alpha(255, 20), alpha(1, 20)}))});
  }
  void TearDown() override {
    interp::core::sort_cleanup();
    DbsTest::TearDown();
  }
  // Gives 1 when FETCH delivers a record and 0 when it branches to its label. N9 starts at -1, so
  // a run that reaches neither assignment shows as that.
  int fetch(int n) {
    page().n[9] = -1;
    EXPECT_EQ(run(sorttest::push(n) +
                  "        FETCH end\n        1\n        N9=\n        GO TO out\nend:    0\n        N9=\nout:    NOP\n"),
              "");
    return static_cast<int>(page().n[9]);
  }
};

TEST_F(SortDbsTest, FetchPutsTheRecordNumberIntoField254) {
  std::int32_t smith = 0, jones = 0;
  put_record(kCust, "K1", hibit("Smith"));
  put_record(kCust, "K2", hibit("Jones"));
  ASSERT_FALSE(get_record(kCust, "K1", &smith).empty());
  ASSERT_FALSE(get_record(kCust, "K2", &jones).empty());
  ASSERT_EQ(open_dbs(kCust, "CUSTACR"), 0);
  // The tags go in as S, then J, so Jones coming out first shows the sort's order and not the
  // order of entry.
  ASSERT_EQ(run(sorttest::init(40) + sorttest::key_tag("S", 1, smith) + sorttest::key_tag("J", 1, jones) +
                sorttest::run_sort()),
            "");
  // A value that FETCH has to leave alone; it is checked after each record.
  page().rec = 77;
  for (const auto& [name, rec] : {std::pair<const char*, std::int32_t>{"Jones", jones}, {"Smith", smith}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(fetch(kCust), 1);
    EXPECT_EQ(page().status, 0);
    EXPECT_EQ(get_number(kCust, 254).n2, rec);
    EXPECT_EQ(get_alpha(kCust, 1).a, name);
    EXPECT_EQ(page().rec, 77);
  }
  // Both tags are used up, so the third FETCH takes the branch.
  EXPECT_EQ(fetch(kCust), 0);
  EXPECT_EQ(page().status, 0);
}

}  // namespace
