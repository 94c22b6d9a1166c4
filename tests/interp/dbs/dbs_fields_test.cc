// The field functions of the DBS access opcode, as tables run through
// assembled IL: stores and returns of each element type, time texts by
// layout, calculations on the arithmetic stack, substrings, concatenations
// with their modes, indirect elements through another file's access record,
// and the statuses of bad calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interp/dbs/dbs_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using namespace dbstest;
using interp::core::page;

// A calculation code of 65 pushes of 1 (one more than the stack holds).
Bytes many_pushes() {
  Bytes code;
  for (int i = 0; i < 65; ++i) code.insert(code.end(), {1, 1});
  code.push_back('E');
  return code;
}

const Bytes kFields = join({
    alpha(255, 20), alpha(1, 30), number(2, 4, 6), number(3, 4, 7, 2, 0x01), date(4, 10),
    alpha(6, 20),
    // Times of each layout code.
    time_of_day(10, 0), time_of_day(11, 1), time_of_day(12, 2), time_of_day(13, 3), time_of_day(14, 4),
    time_of_day(15, 5), time_of_day(16, 8), time_of_day(17, 6),
    // Calculations.
    calc(20, 9, {0, 2, 0, 3, 0x94, 'E'}), calc(21, 9, {1, 10, 2, 1, 44, 0x92, 'E'}),
    calc(22, 9, {1, 100, 1, 7, 0x93, 'E'}), calc(23, 9, {1, 5, 0x91, 'E'}, 0x10),
    calc(24, 9, {1, 47, 1, 5, 0x95, 'E'}), calc(25, 9, {1, 5, 0x99, 'E'}), calc(26, 9, {1, 5}),
    calc(27, 9, {6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 'E'}, 0x10), calc(28, 9, {0, 77, 'E'}),
    calc(29, 9, {0, 29, 'E'}), calc(60, 9, many_pushes()), calc(61, 9, {1, 5, 0}),
    // Substrings of field 1.
    substring(30, 1, 2, 3), substring(31, 1, 9, 4), substring(32, 1, 4, 10), substring(33, 6, 1, 4),
    // Concatenations.
    concat(40, join({Bytes{1, 0, 0}, Bytes{0}, hibit("-"), Bytes{2, 2, 8}})),
    concat(41, Bytes{1, 3, 8, 2, 4, 5, 2, 5, 5}), concat(42, Bytes{2, 1, 0, 6, 6, 0}),
    concat(43, Bytes{6, 7, 0, 0, hibit("|")[0], 1, 2, 3}), concat(44, Bytes{1, 0, 0, 1, 0, 0, 1, 0, 0}),
    concat(45, Bytes{9, 0, 0}), concat(46, Bytes{1, 0, 0, 2}), concat(47, Bytes{0, 0xC1}),
    // Indirect elements into file 4: by key (51) and by record number (53).
    alpha(51, 20), indirect(50, 51, 4, 1), number(53, 4, 6), indirect(52, 53, 4, 1), indirect(54, 51, 4, 2),
    indirect(55, 51, 40, 1),
});

// The file list: a name, 20 bytes, the names of files 1..3, then file 4's
// access record.
Bytes file_list() {
  return join({Bytes{0, 'F'}, hibit("FILES"), Bytes(20, 0), hibit("ONE"), hibit("TWO"), hibit("THREE"),
               Bytes{'P' | 0x80, 'L' | 0x80, 'A' | 0x80, 'C' | 0x80, 'E' | 0x80, 'S', 0, 0}});
}

class DbsFieldsTest : public DbsTest {
 protected:
  void SetUp() override {
    DbsTest::SetUp();
    std::vector<Bytes> records = acr_records(70, kFields, 120);
    records.push_back(file_list());
    store_acr("FIELDS", records);
    store_acr("PLACES", {acr_record(-1, 2, join({alpha(255, 20), alpha(1, 20), number(2, 2, 4)}))});
    put_record(kPlaces, "P1", join({hibit("Paris"), Bytes{0, 75}}));
    ASSERT_EQ(open_dbs(kCust, "FIELDS"), 0);
  }
};

TEST_F(DbsFieldsTest, TimesAreStoredByTheLayoutOfTheirCode) {
  struct Case {
    int field;  // code 0, 1, 2, 3, 4, 5, 8, 6 for fields 10..17
    const char* text;
    int status;
    std::int64_t hundredths;
    const char* shown;  // Return Alpha afterwards ("" not checked)
  } cases[] = {
      {10, "12:30:45", 0, 4504500, "12:30:45"},
      {10, "24:00:00", 106, 0, ""},
      {10, "12:60:00", 106, 0, ""},
      {10, "12:30", 106, 0, ""},
      {11, "1230:45", 0, 4504500, "1230:45"},
      {12, "10:30:00 PM", 0, 8100000, "10:30:00 PM"},
      {12, "12:00:00 AM", 0, 0, "00:00:00 AM"},
      {12, "12:05:00 PM", 0, 4350000, "12:05:00 PM"},
      {12, "13:00:00 PM", 106, 0, ""},
      {12, "00:30:00 AM", 106, 0, ""},
      {12, "10:30 PM", 106, 0, ""},
      {12, "10:30:00", 106, 0, ""},
      {15, "10:30 PM", 0, 8100000, ""},
      {15, "13:00 PM", 106, 0, ""},
      {15, "12:15 AM", 0, 90000, ""},
      {15, "10:30 XM", 106, 0, ""},
      {13, "08:05", 0, 2910000, ""},
      {14, "0805", 0, 2910000, ""},
      {16, "08:05", 0, 2910000, "08:05"},
      {17, "08:05", 106, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " " + c.text);
    ASSERT_EQ(store_number(kCust, c.field, 0).status, 0);
    EXPECT_EQ(store_alpha(kCust, c.field, c.text).status, c.status);
    EXPECT_EQ(get_number(kCust, c.field).n2, c.hundredths);
    if (*c.shown != 0) {
      EXPECT_EQ(get_alpha(kCust, c.field).a, c.shown);
    }
  }
}

TEST_F(DbsFieldsTest, StoresAndReturnsByElementType) {
  ::unsetenv("KWE_Y2K");
  struct Case {
    const char* what;
    int field, function;
    std::int64_t number;
    std::string text;
    int status;
    std::int64_t n2;   // N2 afterwards (-999: not checked)
    std::string a;     // A afterwards ("-": not checked)
  } cases[] = {
      {"alpha", 1, 3, 0, "Smith", 0, -999, "-"},
      {"alpha back", 1, 1, 0, "", 0, -999, "Smith"},
      {"alpha as a number", 1, 2, 0, "", 109, -999, "-"},
      {"a number text", 6, 3, 0, "12.5", 0, -999, "-"},
      {"read as a number", 6, 2, 0, "", 0, 1250, "-"},
      {"number from text", 2, 3, 0, "1,234", 0, -999, "-"},
      {"number back", 2, 2, 0, "", 0, 1234, "-"},
      {"no number", 2, 3, 0, "12x", 109, -999, "-"},
      {"number", 3, 4, 123456, "", 0, -999, "-"},
      {"edited", 3, 1, 0, "", 0, -999, "    1,234.56"},
      {"converted", 3, 5, -42, "", 0, -999, "         .42"},  // no sign place,
      {"not convertible", 1, 5, 5, "", 110, -999, "-"},
      {"date", 4, 3, 0, "2024/03/05", 0, -999, "-"},
      {"date back", 4, 2, 0, "", 0, 45355, "-"},
      {"date shown", 4, 1, 0, "", 0, -999, "2024/03/05"},
      {"no such date", 4, 3, 0, "2024/02/30", 106, -999, "-"},
      {"type of a date", 4, 0, 0, "", 0, 45355, "-"},
      {"type of an alpha", 1, 0, 0, "", 0, -999, "Smith"},
      {"base type: alpha", 1, 9, 0, "", 0, 0, "-"},
      {"base type: date", 4, 9, 0, "", 0, 32, "-"},
      {"base type: number", 2, 9, 0, "", 0, 64, "-"},
      {"base type: calc", 20, 9, 0, "", 0, 128, "-"},
      {"base type: indirect", 50, 9, 0, "", 0, 129, "-"},
      {"base type: substring", 30, 9, 0, "", 0, 130, "-"},
      {"base type: concat", 40, 9, 0, "", 0, 131, "-"},
      {"today is read-only", 253, 4, 5, "", 0, -999, "-"},
      {"now is read-only", 252, 3, 0, "12:00", 0, -999, "-"},
      {"no field", 77, 1, 0, "", 125, -999, "-"},
      {"field 256", 256, 1, 0, "", 110, -999, "-"},
      {"function 10", 1, 10, 0, "", 110, -999, "-"},
      {"function -1", 1, -1, 0, "", 110, -999, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Access r = access(kCust, c.field, c.function, c.number, hibit(c.text));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.status, c.status);
    if (c.n2 != -999) {
      EXPECT_EQ(r.n2, c.n2);
    }
    if (c.a != "-") {
      EXPECT_EQ(r.a, c.a);
    }
    if (c.function == 0 && c.status == 0) {
      EXPECT_EQ(r.n1, c.field == 1 ? 1 : 2) << "the result kind";
    }
  }
  EXPECT_EQ(access(0, 1, 1).status, 110);
  EXPECT_EQ(access(32, 1, 1).status, 110);
  EXPECT_EQ(access(kPlaces, 1, 1).status, 63);
  EXPECT_EQ(access(kCust, 1, 6).error, "Invalid DBS function");
  EXPECT_EQ(store_number(kCust, 2, std::int64_t{1} << 31).error, "Numeric overflow");
}

TEST_F(DbsFieldsTest, CalculationsRunOnTheArithmeticStack) {
  ASSERT_EQ(store_number(kCust, 2, 12).status, 0);
  ASSERT_EQ(store_number(kCust, 3, 700).status, 0);
  struct Case {
    int field;
    int status;
    std::int64_t value;
    const char* error;
  } cases[] = {
      {20, 0, 8400, ""},        // two fields multiplied
      {21, 0, 310, ""},         // a two-byte literal added
      {22, 0, 93, ""},          // subtracted
      {23, 0, -5, ""},          // negated
      {24, 0, 9, ""},           // divided (REM 2)
      {27, 0, -2, ""},          // a six-byte literal
      {25, 53, 0, ""},          // a byte that is no item
      {26, 53, 0, ""},          // no 'E' inside the code
      {28, 125, 0, ""},         // a field that is not there
      {29, 53, 0, ""},          // its own value: nested too deep
      {61, 53, 0, ""},          // a field item cut by the code's end
      {60, -1, 0, "Arithmetic stack overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    page().rem = 0;
    // N2 held something before: a failed calculation leaves 0 there.
    page().n[2] = 77;
    const Access r = get_number(kCust, c.field);
    EXPECT_EQ(r.error, c.error);
    if (*c.error != 0) continue;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.n2, c.status == 0 ? c.value : 0);
    if (c.field == 24) {
      EXPECT_EQ(page().rem, 2);
    }
  }
  EXPECT_EQ(get_alpha(kCust, 20).a, "     8400");
  EXPECT_EQ(get_alpha(kCust, 23).a, "        -5");
  EXPECT_EQ(access(kCust, 20, 5, 31).a, "       31");
  EXPECT_EQ(access(kCust, 20, 0).n1, 2);
}

TEST_F(DbsFieldsTest, SubstringsAndConcatenations) {
  ASSERT_EQ(store_alpha(kCust, 1, "Smith").status, 0);
  ASSERT_EQ(store_number(kCust, 2, 42).status, 0);
  ASSERT_EQ(store_alpha(kCust, 6, "  ab  cd").status, 0);
  struct Case {
    int field;
    Bytes a;
    int status;
  } cases[] = {
      {30, hibit("mit"), 0},
      {31, Bytes{0}, 0},                     // starting past the end: empty
      {32, hibit("th"), 0},                  // cut at the end
      {33, hibit("  ab"), 0},                // trailing blanks go
      // field 1 as it is, a literal, field 2 right-justified in 8 blanks
      {40, hibit("Smith-      42"), 0},
      // left-justified in blanks, right in zeros, left in zeros
      {41, hibit("Smith   0004242000"), 0},
      // a number unchanged (mode 1), leading blanks removed (mode 6)
      {42, hibit("    42ab  cd"), 0},
      // trailing blanks removed, a literal, then field 1 longer than its 3
      {43, hibit("  ab  cd|Smith"), 0},
      {44, hibit("SmithSmithSmith"), 0},
      {45, Bytes{0}, 125},                   // a field that is not there
      {46, hibit("Smith"), 127},             // an item cut by the end
      {47, Bytes{0}, 127},                   // a literal without its end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const Access r = get_alpha(kCust, c.field);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.a_bytes, c.a);
  }
  EXPECT_EQ(access(kCust, 40, 0).n1, 1);
  EXPECT_EQ(get_number(kCust, 40).status, 109);
  EXPECT_EQ(get_number(kCust, 30).status, 109);

  // The result holds 80 bytes: three names of 30 give the first 80.
  const std::string name(30, 'n');
  ASSERT_EQ(store_alpha(kCust, 1, name).status, 0);
  Access r = get_alpha(kCust, 44);
  EXPECT_EQ(r.status, 99);
  EXPECT_EQ(r.a, std::string(80, 'n'));
  // An empty result is one byte 0.
  ASSERT_EQ(store_alpha(kCust, 1, "").status, 0);
  r = get_alpha(kCust, 44);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.a_bytes, Bytes{0});
}

TEST_F(DbsFieldsTest, IndirectElementsReadTheRecordTheirPointerNames) {
  std::int32_t p1 = 0;
  ASSERT_EQ(get_record(kPlaces, "P1", &p1).size(), 7u);
  struct Case {
    const char* what;
    const char* key;      // field 51
    std::int64_t rec;     // field 53
    int field, function;
    int status;
    std::string a;
    std::int64_t n2;
  } cases[] = {
      {"an empty key", "", 0, 50, 1, 100, "", 0},
      {"by key", "P1", 0, 50, 1, 0, "Paris", 0},
      {"by number", "", p1, 52, 1, 0, "Paris", 0},
      {"a number there", "P1", 0, 54, 2, 0, "", 75},
      {"its type there", "P1", 0, 54, 0, 0, "", 75},
      {"converted there", "P1", 0, 54, 5, 0, "  12", 12},
      {"no such record", "P9", 0, 50, 1, 111, "", 0},
      {"a file outside 1..31", "P1", 0, 55, 1, 56, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(store_alpha(kCust, 51, c.key).status, 0);
    ASSERT_EQ(store_number(kCust, 53, c.rec).status, 0);
    const Access r = access(kCust, c.field, c.function, c.function == 5 ? 12 : 0);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 0) continue;
    if (!c.a.empty()) {
      EXPECT_EQ(r.a, c.a);
    }
    if (c.function != 1) {
      EXPECT_EQ(r.n2, c.n2);
    }
    if (c.function == 0) {
      EXPECT_EQ(r.n1, 2);
    }
  }
  // The target's access record was loaded from the file list, and does not
  // make file 4 managed.
  EXPECT_FALSE(interp::core::dbs_is_managed(kPlaces));
  // A read that fails in the library.
  ASSERT_EQ(c_close(kPlaces), 1);
  ASSERT_EQ(store_alpha(kCust, 51, "P1").status, 0);
  EXPECT_EQ(get_alpha(kCust, 50).status, 107);
}

// An empty pointer key reads nothing: the library's call trace shows no
// read after the access-record reads of the file list.
class DbsTracedFieldsTest : public DbsFieldsTest {
 protected:
  void SetUp() override {
    ::setenv("VURNTRACE", "1", 1);
    ::setenv("TRACELOG", sandbox_.path("vurn.trace").c_str(), 1);
    DbsFieldsTest::SetUp();
  }
  std::string trace() const { return testsupport::read_file(sandbox_.path("vurn.trace")); }
};

TEST_F(DbsTracedFieldsTest, AnEmptyPointerKeyReadsNothing) {
  ASSERT_EQ(store_alpha(kCust, 51, "P1").status, 0);
  ASSERT_EQ(get_alpha(kCust, 50).a, "Paris");  // loads file 4's access record
  ASSERT_EQ(store_alpha(kCust, 51, "").status, 0);
  const std::size_t before = trace().size();
  ASSERT_FALSE(trace().empty());
  EXPECT_EQ(get_alpha(kCust, 50).status, 100);
  EXPECT_EQ(trace().substr(before), "");
}

// Store Alpha keeps the record within 256 bytes: a text longer than the
// room left is cut, and the record length grows by what was stored.
TEST_F(DbsFieldsTest, StoreAlphaBeyondTheRoomLeftIsCut) {
  store_acr("ROOM", {acr_record(-1, 2, join({alpha(1, 250), alpha(2, 100)}))});
  ASSERT_EQ(open_dbs(kCust, "ROOM"), 0);
  ASSERT_EQ(access(kCust, 0, 7).n2, 2) << "two empty fields";
  ASSERT_EQ(store_alpha(kCust, 1, std::string(250, 'a')).status, 0);
  ASSERT_EQ(access(kCust, 0, 7).n2, 251);
  const Access r = store_alpha(kCust, 2, "0123456789");
  EXPECT_EQ(r.status, 99);
  EXPECT_EQ(get_alpha(kCust, 2).a, "012345");
  EXPECT_EQ(access(kCust, 0, 7).n2, 256);
  // A shorter text gives the room back.
  ASSERT_EQ(store_alpha(kCust, 1, "a").status, 0);
  EXPECT_EQ(access(kCust, 0, 7).n2, 7);
}

}  // namespace
