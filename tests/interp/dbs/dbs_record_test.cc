// Records of DBS-managed files: READ KEY and READ REC unpack them into the
// field values (254 and 255 from the record's number and key), WRITE KEY,
// WRITE REC and DELETE pack the values back, and short, long and cut
// records are read and written without losing or inventing data.
#include <gtest/gtest.h>

#include <string>

#include "tests/interp/dbs/dbs_fixture.h"

namespace {

using namespace dbstest;
using interp::core::page;

// Field 1 alpha (20), 2 date (code 10), 3 time (code 0), 4 two-byte number,
// 5 six-byte number (two decimals, grouped); the key field 255.
const Bytes kLayout = join({alpha(255, 20), alpha(1, 20), date(2, 10), time_of_day(3, 0), number(4, 2, 5),
                            number(5, 6, 9, 2, 0x01)});
// A record of that layout: "Smith", 5 March 2024, 12:30:00, -2, 1234567.89.
const Bytes kSmith = join({hibit("Smith"), Bytes{0x00, 0xB1, 0x2B}, Bytes{0x00, 0x44, 0xAA, 0x20}, Bytes{0xFF, 0xFE},
                           Bytes{0x00, 0x00, 0x07, 0x5B, 0xCD, 0x15}});

class DbsRecordTest : public DbsTest {
 protected:
  void SetUp() override {
    DbsTest::SetUp();
    store_acr("CUSTACR", {acr_record(-1, 10, kLayout)});
  }

  // READ KEY (or another statement) of file 3 in IL: STATUS, and 1 when the
  // branch was taken.
  int statement(const std::string& name, bool* failed = nullptr) {
    interp::core::page().n[9] = 0;
    EXPECT_EQ(run("        3\n        " + name + " fail\n        ESC\nfail:   1\n        N9=\n"), "");
    if (failed != nullptr) *failed = interp::core::page().n[9] == 1;
    return interp::core::page().status;
  }
  // Field 255 := key, 254 := rec, then READ KEY (locking the record with
  // lock, as a rewrite needs).
  int read_by_key(const std::string& key, std::int64_t rec = 0, bool lock = false) {
    EXPECT_EQ(store_alpha(kCust, 255, key).status, 0);
    EXPECT_EQ(store_number(kCust, 254, rec).status, 0);
    return statement(lock ? "LOCK\n        3\n        READ KEY" : "READ KEY");
  }
  Bytes x_record(std::int64_t* length, int* status) {
    const Access r = access(kCust, 0, 7);
    *status = r.status;
    *length = r.n2;
    return Bytes(page().buf_x, page().buf_x + (r.status == 0 ? r.n2 : 0));
  }
};

TEST_F(DbsRecordTest, ReadThenPackGivesTheSameBytes) {
  std::int32_t rec = 0;
  put_record(kCust, "K1", kSmith);
  ASSERT_EQ(get_record(kCust, "K1", &rec), kSmith);
  ASSERT_EQ(open_dbs(kCust, "CUSTACR"), 0);
  // KEY names another record: the key comes from field 255.
  put_record(kCust, "K2", hibit("other"));
  interp::core::str_to_hibit("K2", page().key, 20);
  ASSERT_EQ(read_by_key("K1", 0, true), 0);

  EXPECT_EQ(get_alpha(kCust, 1).a, "Smith");
  EXPECT_EQ(get_number(kCust, 2).n2, 45355);
  EXPECT_EQ(get_alpha(kCust, 2).a, "2024/03/05");
  EXPECT_EQ(get_number(kCust, 3).n2, 4500000);
  EXPECT_EQ(get_alpha(kCust, 3).a, "12:30:00");
  EXPECT_EQ(get_number(kCust, 4).n2, -2);
  EXPECT_EQ(get_number(kCust, 5).n2, 123456789);
  EXPECT_EQ(get_alpha(kCust, 5).a, "  1,234,567.89");
  EXPECT_EQ(get_number(kCust, 254).n2, rec);
  EXPECT_EQ(get_alpha(kCust, 255).a, "K1");

  std::int64_t length = 0;
  int status = 0;
  EXPECT_EQ(x_record(&length, &status), kSmith);
  EXPECT_EQ(length, static_cast<std::int64_t>(kSmith.size()));

  // WRITE REC puts the same bytes back; WRITE KEY of a new key adds them and
  // field 254 takes the new record's number.
  ASSERT_EQ(statement("WRITE REC"), 0);
  EXPECT_EQ(get_record(kCust, "K1"), kSmith);
  ASSERT_EQ(store_alpha(kCust, 255, "K3").status, 0);
  ASSERT_EQ(store_number(kCust, 254, 0).status, 0);
  ASSERT_EQ(statement("WRITE KEY"), 0);
  std::int32_t k3 = 0;
  EXPECT_EQ(get_record(kCust, "K3", &k3), kSmith);
  EXPECT_EQ(get_number(kCust, 254).n2, k3);
  EXPECT_NE(k3, rec);

  // READ REC by field 254, then DELETE of that number.
  ASSERT_EQ(store_alpha(kCust, 1, "Jones").status, 0);
  ASSERT_EQ(store_number(kCust, 254, rec).status, 0);
  ASSERT_EQ(statement("LOCK\n        3\n        READ REC"), 0);
  EXPECT_EQ(get_alpha(kCust, 1).a, "Smith");
  EXPECT_EQ(get_alpha(kCust, 255).a, "K1");
  ASSERT_EQ(statement("DELETE"), 0);
  EXPECT_EQ(get_record(kCust, "K1"), Bytes{});
  EXPECT_EQ(get_record(kCust, "K3"), kSmith);
}

TEST_F(DbsRecordTest, ARecordEndingInsideANumberLeavesItCutUntilStoredOrReadWhole) {
  // The record ends three bytes into field 5.
  const Bytes cut(kSmith.begin(), kSmith.end() - 3);
  put_record(kCust, "CUT", cut);
  put_record(kCust, "K1", kSmith);
  ASSERT_EQ(open_dbs(kCust, "CUSTACR"), 0);
  ASSERT_EQ(read_by_key("CUT", 0, true), 0);
  EXPECT_EQ(get_number(kCust, 4).n2, -2);
  EXPECT_EQ(get_number(kCust, 5).status, 24);
  EXPECT_EQ(get_alpha(kCust, 5).status, 24);
  std::int64_t length = 0;
  int status = 0;
  (void)x_record(&length, &status);
  EXPECT_EQ(status, 24);
  // Writing it would store a record that lost a field: nothing is written.
  bool refused = false;
  EXPECT_EQ(statement("WRITE REC", &refused), 24);
  EXPECT_TRUE(refused);
  EXPECT_EQ(get_record(kCust, "CUT"), cut);

  // A store sets the field again.
  ASSERT_EQ(store_number(kCust, 5, 7).status, 0);
  EXPECT_EQ(get_number(kCust, 5).n2, 7);
  EXPECT_EQ(x_record(&length, &status).size(), kSmith.size());

  // A later whole read clears the state; a read that fails leaves the empty
  // record's values.
  ASSERT_EQ(read_by_key("CUT"), 0);
  ASSERT_EQ(get_number(kCust, 5).status, 24);
  ASSERT_EQ(read_by_key("K1"), 0);
  EXPECT_EQ(get_number(kCust, 5).n2, 123456789);
  ASSERT_EQ(store_alpha(kCust, 255, "NONE").status, 0);
  bool failed = false;
  (void)statement("READ KEY", &failed);
  EXPECT_TRUE(failed) << "no record: the branch is taken";
  EXPECT_EQ(get_alpha(kCust, 1).a, "");
  EXPECT_EQ(get_number(kCust, 5).status, 0);
  EXPECT_EQ(get_number(kCust, 5).n2, 0);
}

TEST_F(DbsRecordTest, RecordsShorterAndLongerThanTheLayout) {
  ASSERT_EQ(open_dbs(kCust, "CUSTACR"), 0);
  struct Case {
    const char* key;
    Bytes record;
    const char* name;   // field 1 as read
    std::int64_t five;  // field 5 as read
    Bytes packed;       // what Put Record in X gives
  } cases[] = {
      // Ends after field 4: field 5 is as in an empty record.
      {"SHORT", Bytes(kSmith.begin(), kSmith.end() - 6), "Smith", 0,
       join({Bytes(kSmith.begin(), kSmith.end() - 6), Bytes(6, 0)})},
      // An alpha field longer than its maximum keeps 20 characters.
      {"LONG", join({hibit("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), Bytes(kSmith.begin() + 5, kSmith.end())}),
       "ABCDEFGHIJKLMNOPQRST", 123456789, join({hibit("ABCDEFGHIJKLMNOPQRST"), Bytes(kSmith.begin() + 5, kSmith.end())})},
      // An empty alpha field is one byte 0.
      {"EMPTY", join({Bytes{0}, Bytes(kSmith.begin() + 5, kSmith.end())}), "", 123456789,
       join({Bytes{0}, Bytes(kSmith.begin() + 5, kSmith.end())})},
      // The record ends inside the alpha field: its text is what there is.
      {"INNAME", Bytes{0xD3, 0xED}, "Sm", 0, join({Bytes{0xD3, 0x6D}, Bytes(15, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    put_record(kCust, c.key, c.record);
    ASSERT_EQ(read_by_key(c.key), 0);
    EXPECT_EQ(get_alpha(kCust, 1).a, c.name);
    EXPECT_EQ(get_number(kCust, 5).n2, c.five);
    std::int64_t length = 0;
    int status = 0;
    EXPECT_EQ(x_record(&length, &status), c.packed);
    EXPECT_EQ(status, 0);
  }
}

// Values that make up more than 256 bytes (a record that filled 256 bytes
// with a long name and cut the number behind it, the number then stored)
// are not packed beyond the record.
TEST_F(DbsRecordTest, PackingNeverPassesTheRecordsEnd) {
  store_acr("WIDEACR", {acr_record(-1, 2, join({alpha(255, 20), alpha(1, 250), number(2, 8, 9)}))});
  ASSERT_EQ(open_dbs(kCust, "WIDEACR"), 0);
  put_record(kCust, "FULL", join({hibit(std::string(250, 'x')), Bytes(6, 1)}));
  ASSERT_EQ(read_by_key("FULL", 0, true), 0);
  EXPECT_EQ(get_number(kCust, 2).status, 24);
  ASSERT_EQ(store_number(kCust, 2, 5).status, 0);
  std::int64_t length = 0;
  int status = 0;
  (void)x_record(&length, &status);
  EXPECT_EQ(status, 25);
  EXPECT_EQ(statement("WRITE REC"), 25);
  EXPECT_EQ(get_record(kCust, "FULL").size(), 256u);
  // A shorter name makes room again.
  ASSERT_EQ(store_alpha(kCust, 1, "short").status, 0);
  EXPECT_EQ(x_record(&length, &status).size(), 13u);
}

// Get Record from X unpacks 256 bytes without touching fields 254 and 255.
TEST_F(DbsRecordTest, GetRecordFromXUnpacksTheArea) {
  ASSERT_EQ(open_dbs(kCust, "CUSTACR"), 0);
  ASSERT_EQ(store_alpha(kCust, 255, "KEEP").status, 0);
  ASSERT_EQ(store_number(kCust, 254, 9).status, 0);
  std::fill(page().buf_x, page().buf_x + 256, 0);
  std::copy(kSmith.begin(), kSmith.end(), page().buf_x);
  EXPECT_EQ(access(kCust, 0, 8).status, 0);
  EXPECT_EQ(get_alpha(kCust, 1).a, "Smith");
  EXPECT_EQ(get_number(kCust, 5).n2, 123456789);
  EXPECT_EQ(get_alpha(kCust, 255).a, "KEEP");
  EXPECT_EQ(get_number(kCust, 254).n2, 9);
}

}  // namespace
