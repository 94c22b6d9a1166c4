// Fields 253 (today) and 252 (now) by the local clock, whose number and
// text agree in any time zone; and the DBS trace that DBS_DEBUG=TRUE turns
// on, byte for byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "interp/core/dates.h"
#include "tests/interp/dbs/dbs_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using namespace dbstest;
using interp::core::page;

class DbsClockTest : public DbsTest {
 protected:
  void SetUp() override {
    DbsTest::SetUp();
    store_acr("CLOCK", {acr_record(-1, 1, alpha(1, 10))});
    ASSERT_EQ(open_dbs(kCust, "CLOCK"), 0);
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
    DbsTest::TearDown();
  }
  // DATE as start-up sets it: the local date as mm/dd/yy.
  static std::string local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%m/%d/%y", &local);
    return text;
  }
};

TEST_F(DbsClockTest, TodayAndNowAgreeAsNumberAndTextInAnyZone) {
  // UTC, fourteen hours east of it and eleven hours west.
  for (const char* zone : {"UTC0", "EAST-14", "WEST+11"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    // Today: the day number shown in the DATE register's layout is the DATE
    // register's text (tried again should midnight pass in between).
    std::string date, shown;
    std::int64_t day = 0;
    for (int tries = 0; tries < 3; ++tries) {
      date = local_date();
      interp::core::str_to_hibit(date.c_str(), page().date, sizeof page().date);
      day = get_number(kCust, 253).n2;
      shown = get_alpha(kCust, 253).a;
      if (local_date() == date) break;
    }
    std::uint8_t formatted[16];
    interp::core::format_date(day, 2, formatted);
    char text[16];
    interp::core::hibit_to_str(formatted, text, sizeof text);
    EXPECT_EQ(text, date);
    EXPECT_EQ(shown, date);
    // Now: the seconds the text shows lie between the numbers read before
    // and after it.
    const std::time_t t0 = std::time(nullptr);
    const std::int64_t before = get_number(kCust, 252).n2;
    const std::string now = get_alpha(kCust, 252).a;
    const std::int64_t after = get_number(kCust, 252).n2;
    const std::time_t t1 = std::time(nullptr);
    int h = -1, m = -1, s = -1;
    ASSERT_EQ(std::sscanf(now.c_str(), "%d:%d:%d", &h, &m, &s), 3) << now;
    const std::int64_t seconds = h * 3600 + m * 60 + s;
    if (before <= after) {
      EXPECT_TRUE(before <= seconds && seconds <= after) << before << " " << now << " " << after;
    } else {  // midnight passed
      EXPECT_TRUE(seconds >= before || seconds <= after) << before << " " << now << " " << after;
    }
    EXPECT_EQ(access(kCust, 253, 0).n1, 2);
    EXPECT_EQ(access(kCust, 252, 0).n1, 2);
    if (std::string(zone) == "UTC0") {
      // Under UTC: epoch seconds / 86400 + 25568, and their rest.
      EXPECT_TRUE(day == t0 / 86400 + 25568 || day == t1 / 86400 + 25568);
      if (t0 / 86400 == t1 / 86400) {
        EXPECT_LE(t0 % 86400, before);
        EXPECT_LE(after, t1 % 86400);
      }
    }
  }
}

// Standard error of this process into a file while it lives.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST_F(DbsTest, DbsDebugTracesLoadsRecordsAndCallsByteForByte) {
  store_acr("TRACEACRLONG", {acr_record(-1, 4, join({alpha(255, 20), alpha(1, 10), number(2, 2, 4), date(3, 2),
                                                     calc(4, 4, {1, 1, 'E'})}))});
  put_record(kCust, "K1", join({hibit("Smith"), Bytes{0, 7}, Bytes{0, 0, 1}}));
  std::int32_t rec = 0;
  ASSERT_EQ(get_record(kCust, "K1", &rec).size(), 10u);
  ::setenv("DBS_DEBUG", "TRUE", 1);
  const std::string path = sandbox_.path("stderr");
  {
    // (The fixture's access() empties A before each call.)
    StderrToFile capture(path);
    ASSERT_EQ(open_dbs(kCust, "TRACEACRLONG"), 0);
    ASSERT_EQ(store_alpha(kCust, 255, "K1").status, 0);
    ASSERT_EQ(run("        3\n        READ KEY bad\n        ESC\nbad:    TRAP\n"), "");
    ASSERT_EQ(get_alpha(kCust, 1).a, "Smith");
    ASSERT_EQ(get_number(kCust, 77).status, 125);
  }
  const std::string n1_3 = "             3", n1_1 = "             1", n1_2 = "             2";
  const std::string zero = "             0";
  const std::string expected =
      "\n\nACR Name: TRACEACRLO\n"
      " 254     number   255     string     1     string     2     number  \n"
      "   3       date     4       calc  \n\n"
      "\nINPUT  1: File 3, Field 255, Store Alpha A='K1' N1=" + n1_3 + ", N2=" + zero + " \n"
      "OUTPUT 1: A='K1' N1=" + n1_3 + ", N2=" + zero + ", STATUS=0\n"
      "\nREAD KEY: FILE=3 KEY='K1' REC=0\n"
      "\nI/O OK STATUS=0 KEY='K1' REC=" + std::to_string(rec) + "\n"
      "\nINPUT  2: File 3, Field 1, Return Alpha A='' N1=" + n1_1 + ", N2=" + zero + " \n"
      "OUTPUT 2: A='Smith' N1=" + n1_1 + ", N2=" + zero + ", STATUS=0\n"
      "\nINPUT  3: File 3, Field 77, Return Number A='' N1=" + n1_2 + ", N2=" + zero + " \n"
      "OUTPUT 3: A='' N1=" + n1_2 + ", N2=" + zero + ", STATUS=125\n"
      "\nDBS ERROR: Specified field not found in access record\n";
  EXPECT_EQ(testsupport::read_file(path), expected);
}

}  // namespace
