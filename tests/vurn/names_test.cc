/*
 * Checks name rules and conversions with tables of rows: each row holds an input and its expected
 * results, and SCOPED_TRACE puts the input into any failure message. The tests share no state, so
 * they can run in any order. Plain host name conversions are run both ways on the same row, so a
 * mapping that lost information would fail.
 */
#include "vurn/names/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vurn/names/element_suffix.h"

namespace vurn {
namespace {

// The two length limits also come with different character sets: a slash, a blank and a hyphen
// pass the 8-character check but not the 14-character one, while "a.b_c" passes both. Printability
// is separate: byte 0x7F passes it, but a tab, byte 0xE9 and the empty name do not.
TEST(NameChecks, TableOfNames) {
  struct Row {
    std::string name;
    bool valid8, valid14, printable;
  } rows[] = {
      {"SYSVOL", true, true, true},
      {"/SYSVOL", true, false, true},
      {"a b", true, false, true},  // blanks are allowed in element names
      {"12345678", true, true, true},
      {"123456789", false, true, true},
      {"a%b", false, false, true},
      {"it's", false, false, true},
      {"a-b", true, false, true},
      {"a.b_c", true, true, true},
      {"abcdefghijklmn", false, true, true},
      {"abcdefghijklmno", false, false, true},
      {std::string("a\x7f"), false, false, true},
      {std::string("a\tb"), false, false, false},
      {std::string("caf\xe9"), false, false, false},
      {"", false, false, false},
      // Names that would leave their directory in a host path.
      {".", false, false, true},
      {"..", false, false, true},
      {"...", true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("name <" + row.name + ">");
    EXPECT_EQ(valid_name8(row.name.c_str()), row.valid8);
    EXPECT_EQ(valid_name14(row.name.c_str()), row.valid14);
    EXPECT_EQ(printable_name(row.name.c_str()), row.printable);
  }
  EXPECT_FALSE(valid_name8(nullptr));
  EXPECT_FALSE(valid_name14(nullptr));
  EXPECT_FALSE(printable_name(nullptr));
}

// Every character here is allowed by both checks, so the length alone causes the refusal.
TEST(NameChecks, OverLongNamesAreRefusedWithoutReadingThemWhole) {
  const std::string huge(100000, 'a');
  EXPECT_FALSE(valid_name8(huge.c_str()));
  EXPECT_FALSE(valid_name14(huge.c_str()));
}

// Swapping case is its own inverse, so "aB/C" gives "Ab%c" and that gives "aB/C" again; digits,
// blanks, dots, underscores and hyphens stay.
TEST(HostName, MapsSlashAndSwapsCaseBothWays) {
  struct Row {
    const char* mokal;
    const char* host;
  } rows[] = {
      {"/SYSVOL", "%sysvol"},
      {"aB/C", "Ab%c"},
      {"Data 1", "dATA 1"},
      {"x.y_z-9", "X.Y_Z-9"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mokal);
    char out[32];
    ASSERT_TRUE(name_to_hostname(row.mokal, out));
    EXPECT_STREQ(out, row.host);
    ASSERT_TRUE(hostname_to_name(row.host, out));
    EXPECT_STREQ(out, row.mokal);
  }
}

TEST(HostName, RefusesNullAndNamesThatDoNotFit) {
  // No length is passed, so the size comes from the array: "/SYSVOL" has 7 characters and fills
  // the 8 bytes exactly with its NUL.
  char small[8];
  EXPECT_FALSE(name_to_hostname("/SYSVOL1", small)) << "8 characters and a NUL need 9 bytes";
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(name_to_hostname("/SYSVOL", small));
  EXPECT_FALSE(name_to_hostname(nullptr, small));
  EXPECT_FALSE(hostname_to_name(nullptr, small));
}

TEST(HostName, HighBitNamesBothWays) {
  // Bit 7 is set on each byte but the last, which is how the end of the name is marked without a
  // NUL or a length.
  const std::uint8_t sysvol[] = {0x80 | '/', 0x80 | 'S', 0x80 | 'Y', 0x80 | 'S', 0x80 | 'V', 0x80 | 'O', 'L'};
  char host[16];
  ASSERT_TRUE(hstr_to_hostname(sysvol, host));
  EXPECT_STREQ(host, "%sysvol");

  std::vector<std::uint8_t> back(16, 0xEE);
  ASSERT_EQ(hostname_to_hstr("%sysvol", back), sizeof sysvol);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + sizeof sysvol),
            std::vector<std::uint8_t>(std::begin(sysvol), std::end(sysvol)));

  // An empty name has no last character to mark, so it is stored as one zero byte.
  ASSERT_EQ(hostname_to_hstr("", back), 1u);
  EXPECT_EQ(back[0], 0);
}

// Characters that do not count are skipped rather than ending the scan, so "x-y-z" gives "xyz". A
// name that yields none falls back to "MKL".
TEST(NamePrefix5, TakesTheFirstFiveNameCharacters) {
  struct Row {
    const char* name;
    const char* prefix;
  } rows[] = {
      {"--", "MKL"},          {"a.b_c-d", "a.b_c"}, {"x-y-z", "xyz"},
      {"abcdefgh", "abcde"},  {"", "MKL"},          {"\xe9t\xe9", "t"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char out[6];
    name_prefix5(out, row.name);
    EXPECT_STREQ(out, row.prefix);
  }
}

// The suffix needs its dot and lower case, but nothing need stand before it.
TEST(ElementSuffix, TypeOfFileNamesAndLibraryNumberNames) {
  struct Row {
    const char* file;
    int type;
  } rows[] = {
      {"cust.res", 1}, {"cust.dat", 2}, {"docs.tfa", 3}, {".7.lib", 4}, {"menu.dir", 5},
      {"x.tmp", 6},    {"cust", 0},     {".dat", 2},     {"dat", 0},    {"a.DAT", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(suffix_type(row.file), row.type);
  }
  EXPECT_EQ(suffix_type(nullptr), 0);

  // The number is one or two digits, zeros included; three digits, a letter or no digit is
  // refused.
  for (const char* name : {".7.lib", ".63.lib", ".00.lib"}) EXPECT_TRUE(is_lib_number_name(name)) << name;
  for (const char* name : {".lib", "7.lib", ".100.lib", ".a.lib", ".7.dat", "..lib", ".7x.lib"})
    EXPECT_FALSE(is_lib_number_name(name)) << name;
  EXPECT_FALSE(is_lib_number_name(nullptr));
}

}  // namespace
}  // namespace vurn
