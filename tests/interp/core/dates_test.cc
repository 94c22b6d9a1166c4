// Day numbers, date texts, time layouts, the time formatter and language
// files, and the date routines on the machine state.
#include "interp/core/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/sandbox.h"

namespace interp::core {
namespace {

// Passes the buffer's size along, so texts compared through this helper have to fit in 64 bytes
// with their terminator.
std::string text_of(const std::uint8_t* hibit) {
  char s[64];
  hibit_to_str(hibit, s, sizeof s);
  return s;
}

// Holds a C string in the machine's text form. The array is zeroed and one byte longer than the
// limit of 81 passed on. A temporary lives to the end of the full expression, so its bytes can be
// handed straight to a call.
struct Hibit {
  std::uint8_t bytes[82] = {};
  explicit Hibit(const char* s) { str_to_hibit(s, bytes, 81); }
};

class DatesTest : public ::testing::Test {
 protected:
  // A pivot left in the environment would change how two-digit years are read, so it is cleared on
  // both sides of each test.
  void SetUp() override { ::unsetenv("KWE_Y2K"); }
  void TearDown() override { ::unsetenv("KWE_Y2K"); }
};

TEST_F(DatesTest, ParsesDateTextsByLayoutAndPivot) {
  struct Case {
    const char* text;
    std::int64_t code;
    const char* y2k;
    // 0 is a parsed date, 1 a text or code that cannot be used, 2 a well-formed date that does not
    // exist or falls outside 1900 to 2155.
    int result;
    const char* as_ymd;  // the day, formatted back under code 12
  };
  // A pivot sends years below it to 20yy and the rest to 19yy: under code 50, which is pivot 50
  // with layout 0, 49 gives 2049 and 50 gives 1950.
  const Case cases[] = {
      {"02/29/00", 0, nullptr, 2, ""},           // 1900 is no leap year
      {"02/29/00", 0, "50", 0, "2000/02/29"},    // 20yy below the pivot
      {"2024-03-05", 10, nullptr, 0, "2024/03/05"},
      {"2024 03-05", 10, nullptr, 1, ""},        // a blank is no separator
      {"2024-03-05x", 10, nullptr, 1, ""},       // trailing characters
      {"12/31/49", 50, nullptr, 0, "2049/12/31"},  // pivot 50 from the code
      {"12/31/50", 50, nullptr, 0, "1950/12/31"},
      {"31.12.99", 1, nullptr, 0, "1999/12/31"},
      {"99:12:31", 2, nullptr, 0, "1999/12/31"},
      {"12/31/2155", 8, nullptr, 0, "2155/12/31"},
      {"01-01-1900", 9, nullptr, 0, "1900/01/01"},
      {"1899/12/31", 10, nullptr, 2, ""},
      {"04/31/99", 0, nullptr, 2, ""},
      {"13/01/99", 0, nullptr, 2, ""},
      {"02/29/2000", 8, nullptr, 0, "2000/02/29"},
      {"02/29/2100", 8, nullptr, 2, ""},
      {"1/2/99", 0, nullptr, 0, "1999/01/02"},
      {"01/02/99", 5, nullptr, 1, ""},   // no such layout
      {"01/02/99", 13, nullptr, 1, ""},  // layout 3 under a pivot
      {"01/02/99", 10, nullptr, 2, ""},  // year 1
      {"01/02/99", 110, nullptr, 1, ""},  // pivot 110
      {"", 0, nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    // The variable is set or cleared for every case, so the pivot of one row cannot leak into the
    // next.
    if (c.y2k != nullptr) ::setenv("KWE_Y2K", c.y2k, 1);
    else ::unsetenv("KWE_Y2K");
    std::int64_t day = -1;
    EXPECT_EQ(parse_date(Hibit(c.text).bytes, c.code, &day), c.result) << c.text << " " << c.code;
    if (c.result == 0) {
      std::uint8_t back[13];
      format_date(day, 12, back);
      EXPECT_EQ(text_of(back), c.as_ymd) << c.text;
    }
  }
  std::int64_t day = 0;
  ::setenv("KWE_Y2K", "50", 1);
  ASSERT_EQ(parse_date(Hibit("02/29/00").bytes, 0, &day), 0);
  // 100 years of 365 days plus 24 leap days put 2000/01/01 at 36525; February 29 is 59 days later.
  EXPECT_EQ(day, 36584);
  ASSERT_EQ(parse_date(Hibit("2024-03-05").bytes, 10, &day), 0);
  EXPECT_EQ(day, 45355);
}

TEST_F(DatesTest, FormatsDayNumbersUnderEachCode) {
  struct Case {
    std::int64_t day, code;
    const char* text;
  };
  // Day 93502 is the last with a text. Days 0 and 93503, and the unknown code 5, show up as an
  // empty text.
  const Case cases[] = {
      {1, 12, "1900/01/01"},      {93502, 10, "12/31/2155"}, {93503, 10, ""},
      {0, 2, ""},                 {45355, 2, "03/05/24"},    {45355, 3, "05/03/24"},
      {45355, 4, "24/03/05"},     {45355, 11, "05/03/2024"}, {45355, 5, ""},
  };
  for (const Case& c : cases) {
    std::uint8_t text[13];
    format_date(c.day, c.code, text);
    EXPECT_EQ(text_of(text), c.text) << c.day << " " << c.code;
  }
}

// Every day with a text goes there and back, and agrees with the calendar
// of the standard library.
TEST_F(DatesTest, EveryDayNumberRoundTrips) {
  using namespace std::chrono;
  const sys_days epoch = year{1900} / January / 1;
  for (std::int64_t n = 1; n <= kLastDay; ++n) {
    std::uint8_t text[13];
    format_date(n, 12, text);
    // Day 1 is the epoch itself, hence n - 1. Day 60 is 1900/03/01, because February 1900 has 28
    // days.
    const year_month_day ymd{epoch + days{n - 1}};
    char expect[16];
    std::snprintf(expect, sizeof expect, "%04d/%02u/%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    // An assertion stops at the first wrong day instead of reporting thousands.
    ASSERT_EQ(text_of(text), expect) << n;
    std::int64_t back = 0;
    // Parsing and formatting number their layouts differently: year first with four digits is 10
    // here but 12 in format_date.
    ASSERT_EQ(parse_date(text, 10, &back), 0) << n;
    ASSERT_EQ(back, n);
  }
}

TEST_F(DatesTest, TimeLayoutsOfSecondsInUtc) {
  struct Case {
    std::int64_t layout, seconds;
    const char* text;
  };
  // Seconds count from midnight: 49320 is 13:42:00, shown as 01:42 PM in layout 2. Midnight stays
  // 00 there, not 12.
  const Case cases[] = {
      {0, 45000, "12:30:00"}, {1, 45000, "1230:00"},    {2, 45000, "12:30:00 PM"},
      {2, 3600, "01:00:00 AM"}, {2, 0, "00:00:00 AM"},  {2, 49320, "01:42:00 PM"},
      {8, 45000, "12:30"},    {9, 45000, "1230"},       {10, 45000, "12:30: PM"},
  };
  for (const Case& c : cases) {
    std::uint8_t text[13];
    ASSERT_TRUE(format_time(c.layout, c.seconds, text)) << c.layout;
    EXPECT_EQ(text_of(text), c.text) << c.layout << " " << c.seconds;
  }
  std::uint8_t text[13];
  EXPECT_FALSE(format_time(3, 0, text));
  EXPECT_FALSE(format_time(11, 0, text));
}

std::tm a_tuesday() {
  std::tm tm{};
  tm.tm_year = 124;  // 2024-03-05 14:07:09, Tuesday, day 64 of the year
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  tm.tm_wday = 2;
  // Counted from 0: 31 + 29 + 4 = 64, so %j prints 065. Nothing derives this or the weekday from
  // the date, so they must be changed together.
  tm.tm_yday = 64;
  return tm;
}

TEST_F(DatesTest, FormatterDirectives) {
  ::unsetenv("LANGUAGE");
  const std::tm tm = a_tuesday();
  struct Case {
    const char* format;
    const char* text;
  };
  // An unknown directive such as %q is copied unchanged, while a lone % at the end is dropped.
  const Case cases[] = {
      {"%y %Y", "24 2024"},
      {"%a %A %b %h %B", "Tue Tuesday Mar Mar March"},
      {"%d|%e|%j|%m|%w", "05| 5|065|03|2"},
      {"%H %I %M %S %p", "14 02 07 09 PM"},
      {"%D %R %T %r", "03/05/24 14:07 14:07:09 02:07:09 PM"},
      {"%x %X", "03/05/24 14:07:09"},
      {"%U %W", "11 10"},
      {"%%%n%t%q", "%\n\t%q"},
      {"ends in %", "ends in "},
  };
  for (const Case& c : cases) {
    char buf[128];
    const std::size_t n = ascftime(buf, sizeof buf, c.format, &tm);
    EXPECT_STREQ(buf, c.text) << c.format;
    EXPECT_EQ(n, std::string(c.text).size());
  }
  // The buffer's size bounds the text.
  char small[5];
  // Four characters and the terminator fill the buffer. The text is cut and its length returned,
  // unlike strftime, which returns 0 when the result does not fit.
  EXPECT_EQ(ascftime(small, sizeof small, "%Y-%m-%d", &tm), 4u);
  EXPECT_STREQ(small, "2024");
  // No format: CFTIME, else the default format.
  ::setenv("CFTIME", "%Y", 1);
  char buf[64];
  ascftime(buf, sizeof buf, "", &tm);
  EXPECT_STREQ(buf, "2024");
  ::unsetenv("CFTIME");
}

TEST_F(DatesTest, LanguageFilesReplaceTheNamesOnlyWhenWhole) {
  testsupport::Sandbox sandbox;
  cftime_set_directory(sandbox.root());
  std::string lines;
  // Index 14 supplies the full name of March and index 42, the last, the PM mark. The other lines
  // are all different, so a wrong index would show.
  for (int i = 0; i < 43; ++i) lines += (i == 14 ? std::string("Maerz") : "x" + std::to_string(i)) + "\n";
  ASSERT_TRUE(testsupport::write_file(sandbox.path("german"), lines));
  // Cuts the text just before its last line, leaving 42 complete ones.
  ASSERT_TRUE(testsupport::write_file(sandbox.path("short"), lines.substr(0, lines.rfind("x42"))));
  const std::tm tm = a_tuesday();
  char buf[64];
  ::setenv("LANGUAGE", "short", 1);  // 42 lines: the built-in names stay
  // The rejected names must be tried before "german": once a language is loaded, the built-in
  // March would no longer be the expected answer.
  ascftime(buf, sizeof buf, "%B", &tm);
  EXPECT_STREQ(buf, "March");
  ::setenv("LANGUAGE", "../german", 1);  // not a plain name
  ascftime(buf, sizeof buf, "%B", &tm);
  EXPECT_STREQ(buf, "March");
  ::setenv("LANGUAGE", "german", 1);
  ascftime(buf, sizeof buf, "%B %p", &tm);
  EXPECT_STREQ(buf, "Maerz x42");
  ::unsetenv("LANGUAGE");  // the loaded language stays in force
  ascftime(buf, sizeof buf, "%B", &tm);
  EXPECT_STREQ(buf, "Maerz");
  // Setting the directory also drops the loaded names, which would otherwise stay in force for
  // later tests in the same process.
  cftime_set_directory("/lib/cftime");
  ascftime(buf, sizeof buf, "%B", &tm);
  EXPECT_STREQ(buf, "March");
}

// Supplies the registers, partition and buffers. It does not share the pivot handling of
// DatesTest, so the test clears KWE_Y2K itself.
class DateRoutinesTest : public spinetest::SpineTest {};

TEST_F(DateRoutinesTest, RoutinesOnRegistersAndBuffers) {
  ::unsetenv("KWE_Y2K");
  std::uint8_t* a = part() + kAlphaInfo[2].offset;
  // -30: a date text in A, the code in N1.
  str_to_hibit("2024-03-05", a, 40);
  // A value that is not the answer, so a result that was never stored would be noticed.
  nreg_set(0, 99);
  nreg_set(1, 10);
  date_to_daynum();
  EXPECT_EQ(nreg_get(0), 45355);
  EXPECT_EQ(nreg_get(1), 0);
  str_to_hibit("2024-02-30", a, 40);
  // The status has replaced the code in N1, so the code must be set again before the next call.
  nreg_set(1, 10);
  date_to_daynum();
  EXPECT_EQ(nreg_get(0), 0);
  EXPECT_EQ(nreg_get(1), 2);
  // -31: the day number in N0.
  nreg_set(0, 93502);
  nreg_set(1, 10);
  daynum_to_date();
  EXPECT_EQ(text_of(a), "12/31/2155");
  nreg_set(0, 93503);
  daynum_to_date();
  // A day out of range empties A rather than leaving the previous date there.
  EXPECT_EQ(text_of(a), "");
  // -32 function 4: hundredths of a second under a time layout, into Z.
  nreg_set(0, 4);
  // 4500000 hundredths are 45000 seconds, or 12:30:00.
  nreg_set(1, 4500000);
  nreg_set(2, 2);
  time_function();
  // Goes back to the start of Z, so that the text is read from its first character.
  buf_rewind(Buffer::kZ);
  EXPECT_EQ(text_of(buf_current(Buffer::kZ)), "12:30:00 PM");
  nreg_set(2, 5);
  time_function();
  EXPECT_EQ(nreg_get(1), 1);
  nreg_set(0, 0);
  // Starts from a nonzero value, so the 0 expected below has to come from the call.
  nreg_set(1, 7);
  time_function();
  EXPECT_EQ(nreg_get(1), 0);
  nreg_set(0, 1);
  nreg_set(1, 1);
  time_function();
  EXPECT_GE(nreg_get(0) & 0xffffffff, 0);
  // The clock is not fixed, so only bounds can be checked: hours times 100 plus minutes reach at
  // most 2359.
  EXPECT_LT(nreg_get(0), 2360);
  EXPECT_EQ(text_of(buf_current(Buffer::kZ)).size(), 8u);
  nreg_set(0, 3);
  time_function();
  EXPECT_EQ(nreg_get(1), 1);
}

}  // namespace
}  // namespace interp::core
