// The interpreter killed at each of its host calls in turn, armed through
// its environment: a program that updates a record under LOCK and then
// reports an error leaves the record and the error log each old or new.
#include <csignal>
#include <string>

#include "tests/support/crash_points.h"
#include "tests/support/keyed_check.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/sandbox.h"

namespace {

class CrashRunTest : public testsupport::MokalRunTest {
 protected:
  // The 8-byte counter of record CTR in CUST; -1 when the file is not sound
  // or holds anything but that one record.
  long long counter() {
    const testsupport::KeyedFileReport report =
        testsupport::check_keyed_file(sandbox_.data() + "/0.device/%sysvol/cust.dat");
    if (!report.sound() || report.records.size() != 1) return -1;
    const std::string& data = report.records[0].data;
    if (data.size() != 8) return -1;
    long long value = 0;
    for (char c : data) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
  }

  // Runs BUMP to its end or to the call `arming` names (none when empty).
  int run_bump(const testsupport::Arming& arming) {
    return testsupport::wait_child(start_mokal({"-s", "-l", "BUMP", "-P", "X"}, arming));
  }
};

// The error log's report with every run of digits as '#' (pids, times).
std::string shape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
      out += '#';
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST_F(CrashRunTest, AKilledInterpreterLeavesTheRecordAndTheErrorLogOldOrNew) {
  run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 CUST 2 1 0x011714\n");
  const std::string open_cust = "        STR= KEY \"CUST\"\n        3\n        OPENDCOM OPEN DATA ON 0 fail\n";
  store(".library INIT 8\n.program 203 X\n" + open_cust +
        "        STR= KEY \"CTR\"\n        REC=0\n        1\n        FIELD= 8 W\n"
        "        3\n        WRITE KEY fail\n        ESC\n"
        "fail:   TRAP\n"
        ".library BUMP 9\n.program 203 X\n" + open_cust +
        "        STR= KEY \"CTR\"\n        REC=0\n        LOCK\n        3\n        READ KEY fail\n"
        "        FIELD 8 R\n        1\n        +\n        INIT RP\n        FIELD= 8 R\n        WRITE BACK\n"
        "fail:   TRAP\n");
  ASSERT_EQ(testsupport::wait_child(start_mokal({"-s", "-l", "INIT", "-P", "X"})), 0) << log();
  const std::string file = sandbox_.data() + "/0.device/%sysvol/cust.dat";
  const std::string initial = testsupport::read_file(file);
  ASSERT_EQ(counter(), 1);
  const std::string earlier = "an earlier report\n";
  const auto restore = [&] {
    ASSERT_TRUE(testsupport::write_file(file, initial));
    ASSERT_TRUE(testsupport::write_file(errlog(), earlier));
  };

  // The report a run makes when nothing stops it.
  restore();
  const int clean_status = run_bump({});
  ASSERT_NE(clean_status, 128 + SIGKILL);
  ASSERT_EQ(counter(), 2);
  const std::string clean = log();
  ASSERT_EQ(clean.compare(0, earlier.size(), earlier), 0) << clean;
  const std::string report = shape(clean.substr(earlier.size()));
  ASSERT_NE(report.find("KWE SYSTEM ERROR"), std::string::npos) << report;

  const long calls = testsupport::for_each_program_crash_point(
      [&](const testsupport::Arming& arming) { return run_bump(arming); }, restore, [&](long n) {
        SCOPED_TRACE(n);
        const long long value = counter();
        EXPECT_TRUE(value == 1 || value == 2) << value;
        const std::string now = log();
        ASSERT_EQ(now.compare(0, earlier.size(), earlier), 0) << now;
        const std::string added = shape(now.substr(earlier.size()));
        EXPECT_TRUE(added.empty() || added == report) << added;
        // The report comes after the record's update.
        if (!added.empty()) {
          EXPECT_EQ(value, 2);
        }
      });
  // Logon, the user number, loading and running the program, the record
  // update, the report and the way out: many host calls of both layers.
  EXPECT_GT(calls, 20);
  EXPECT_EQ(counter(), 2);
  EXPECT_EQ(shape(log().substr(earlier.size())), report);
}

}  // namespace
