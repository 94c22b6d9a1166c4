// Loading access records through the DBS open opcode: the records found in
// any order, the damaged forms refused with their statuses (the file left
// unmanaged), and the descriptor freed by CLOSE, a new OPEN and program
// reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interp/dbs/dbs_fixture.h"

namespace {

using namespace dbstest;
using interp::core::dbs_is_managed;
using interp::core::page;

class DbsLoadTest : public DbsTest {};

TEST_F(DbsLoadTest, AccessRecordsLoadOrAreRefusedWithTheirStatus) {
  const Bytes a = join({alpha(1, 20), number(2, 4, 6)});
  const Bytes b = date(3, 2);
  const Bytes c = time_of_day(4, 0);
  Bytes many;  // 33 numbers of 8 bytes: an empty record of 264 bytes
  for (int f = 1; f <= 33; ++f) many = join({many, number(f, 8, 9)});
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    int status;  // STATUS after the open
  };
  const std::vector<Case> cases = {
      {"INORDER", {acr_record(2, 0, b), acr_record(-3, 0, c), acr_record(1, 10, a)}, 0},
      {"ONEONLY", {acr_record(-1, 4, join({a, b, c}))}, 0},
      {"OTHERS", {Bytes{0, 'F', 0xC1, 0x42}, Bytes{7, 1, 2, 3, 4, 5, 6}, acr_record(-1, 4, a)}, 0},
      {"HOLE", {acr_record(1, 10, a), acr_record(-3, 0, c)}, 124},
      {"NOLAST", {acr_record(1, 10, a), acr_record(2, 0, b)}, 124},
      {"BADTYPE", {acr_record(-1, 10, join({a, Bytes{5, 7, 0}}))}, 127},
      {"BEYOND", {acr_record(-1, 4, join({a, number(5, 2, 4)}))}, 125},
      {"WIDE", {acr_record(-1, 10, join({a, Bytes{5, 64 + 9, 0, 0}}))}, 127},
      {"NARROW", {acr_record(-1, 10, join({a, Bytes{5, 64, 0, 0}}))}, 127},
      {"HIGHBITS", {acr_record(-1, 10, join({a, Bytes{5, 0xC3, 0, 0}}))}, 127},
      {"HUGE", {acr_record(-1, 40, many)}, 24},
      {"CUTALPHA", {acr_record(-1, 10, join({a, Bytes{5, 0}}))}, 53},
      {"CUTCALC", {acr_record(-1, 10, join({a, Bytes{5, 128, 0, 0, 9, 'E'}}))}, 53},
      {"CUTCONCAT", {acr_record(-1, 10, join({a, Bytes{5, 131, 4, 0}}))}, 53},
      {"RECALPHA", {acr_record(-1, 10, join({a, alpha(254, 8)}))}, 127},
      {"KEYNUMBER", {acr_record(-1, 10, join({a, number(255, 4, 6)}))}, 127},
      {"SHORTHEAD", {Bytes{1, 0xFF, 0, 4}}, 53},
      {"MISSING", {}, 124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_acr(c.name, c.records);
    // A file that was managed before is not after a failed load.
    ASSERT_EQ(open_dbs(kCust, "INORDER"), 0);
    ASSERT_TRUE(dbs_is_managed(kCust));
    EXPECT_EQ(open_dbs(kCust, c.name), c.status);
    EXPECT_EQ(dbs_is_managed(kCust), c.status == 0);
  }
}

TEST_F(DbsLoadTest, AnAccessRecordWithoutField254HasAThreeByteRecordNumber) {
  store_acr("PLAIN", {acr_record(-1, 2, join({alpha(1, 10), number(2, 2, 4)}))});
  ASSERT_EQ(open_dbs(kCust, "PLAIN"), 0);
  EXPECT_EQ(access(kCust, 254, 9).n2, 64);
  EXPECT_EQ(store_number(kCust, 254, 8388607).error, "");
  EXPECT_EQ(get_number(kCust, 254).n2, 8388607);
  EXPECT_EQ(store_number(kCust, 254, 12).status, 0);
  EXPECT_EQ(get_alpha(kCust, 254).a, "000012") << "edited under its own format";
  EXPECT_EQ(store_number(kCust, 254, 8388608).error, "Numeric overflow");
}

TEST_F(DbsLoadTest, OpenClosesAndRefusesFileNumbers) {
  store_acr("PLAIN", {acr_record(-1, 2, alpha(1, 10))});
  EXPECT_EQ(open_dbs(0, "PLAIN"), 56);
  EXPECT_EQ(open_dbs(32, "PLAIN"), 56);
  ASSERT_EQ(open_dbs(kCust, "PLAIN"), 0);
  EXPECT_TRUE(dbs_is_managed(kCust));
  EXPECT_EQ(run("        3\n        DBS OPEN \"\", 0\n"), "");
  EXPECT_FALSE(dbs_is_managed(kCust)) << "an empty name closes DBS access";
  EXPECT_EQ(access(kCust, 1, 1).status, 63);
}

// A name of more than 10 characters is read by its whole key.
TEST_F(DbsLoadTest, ALongNameIsReadByItsWholeKey) {
  store_acr("CUSTOMERFILE1", {acr_record(-1, 2, alpha(1, 10))});
  store_acr("CUSTOMERFILE2", {acr_record(-1, 2, number(1, 2, 4))});
  ASSERT_EQ(open_dbs(kCust, "CUSTOMERFILE2"), 0);
  EXPECT_EQ(access(kCust, 1, 9).n2, 64);
}

TEST_F(DbsLoadTest, CloseOpenAndProgramResetLeaveNoDescriptor) {
  using namespace interp::core;
  store_acr("PLAIN", {acr_record(-1, 2, alpha(1, 10))});
  struct Case {
    const char* what;
    const char* body;
  } cases[] = {
      {"CLOSE", "        3\n        OPENDCOM CLOSE\n"},
      {"OPEN DATA", "        STR= KEY \"CUST\"\n        3\n        OPENDCOM OPEN DATA ON 0 bad\nbad:    NOP\n"},
      {"OPEN DIR VOLUME", "        3\n        OPENDCOM OPEN DIR VOLUME ON bad\nbad:    NOP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(open_dbs(kCust, "PLAIN"), 0);
    ASSERT_EQ(run(c.body), "");
    EXPECT_FALSE(dbs_is_managed(kCust));
    if (file_entry(kCust)[0] != 0) {  // closed, or a directory now
      ASSERT_EQ(run("        STR= KEY \"CUST\"\n        3\n        OPENDCOM OPEN DATA ON 0 bad\nbad:    NOP\n"), "");
    }
  }
  // Program reset frees all of them; the access-record file stays open.
  ASSERT_EQ(open_dbs(kCust, "PLAIN"), 0);
  ASSERT_EQ(open_dbs(kPlaces, "PLAIN"), 0);
  program_reset();
  EXPECT_FALSE(dbs_is_managed(kCust));
  EXPECT_FALSE(dbs_is_managed(kPlaces));
}

}  // namespace
