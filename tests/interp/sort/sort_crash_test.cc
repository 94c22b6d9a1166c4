// The interpreter killed at each of its host calls in turn while a named
// sort replaces an earlier one of the same name: the name holds the old
// sort or the new one, whole. A run that is not killed leaves none of its
// ordinary sort files behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crash_points.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/sandbox.h"

namespace {

class SortCrashTest : public testsupport::MokalRunTest {
 protected:
  // A program that sorts keys under the name NS.
  static std::string named_sort(const std::string& library, int number, const std::vector<std::string>& keys) {
    std::string il = ".library " + library + " " + std::to_string(number) + "\n.program 203 X\n" +
                     "        STR= KEY \"NS\"\n        FIELD 1 #-1\n        FIELD 1 #-63\n        GOSUB\n";
    int rec = 1;
    for (const std::string& key : keys)
      il += "        " + std::to_string(rec++) + "\n        REC=\n        STR= A \"" + key +
            "\"\n        4\n        SORT A\n";
    return il + "        FIELD 1 #-62\n        GOSUB\n        ESC\n";
  }
  int run_program(const char* library, const testsupport::Arming& arming = {}) {
    return testsupport::wait_child(start_mokal({"-s", "-l", library, "-P", "X"}, arming));
  }
  std::string named_file() const { return sandbox_.data() + "/0.device/%sysvol/NS"; }
  // Sort files of processes in dir (their names start so).
  static int sort_files(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("psort", 0) == 0 || name.rfind("sort", 0) == 0) ++n;
    }
    return n;
  }
};

TEST_F(SortCrashTest, AKilledNamedSortLeavesTheOldOrTheNewSortWhole) {
  store(named_sort("OLDS", 8, {"old3", "old1", "old2"}) + named_sort("NEWS", 9, {"new9", "new8", "new7", "new6"}));
  ASSERT_EQ(run_program("OLDS"), 0) << log();
  const std::string old_sort = testsupport::read_file(named_file());
  ASSERT_NE(old_sort.find("\t00000000000002\n"), std::string::npos) << old_sort;
  ASSERT_EQ(run_program("NEWS"), 0) << log();
  const std::string new_sort = testsupport::read_file(named_file());
  ASSERT_NE(new_sort, old_sort);
  // Shutdown removed the work files of both runs.
  EXPECT_EQ(sort_files(sandbox_.data() + "/0.device/%sysvol"), 0);
  EXPECT_EQ(sort_files(sandbox_.kwe() + "/tmp"), 0);

  const auto restore = [&] { ASSERT_TRUE(testsupport::write_file(named_file(), old_sort)); };
  const long calls = testsupport::for_each_program_crash_point(
      [&](const testsupport::Arming& arming) { return run_program("NEWS", arming); }, restore, [&](long n) {
        SCOPED_TRACE(n);
        const std::string now = testsupport::read_file(named_file());
        EXPECT_TRUE(now == old_sort || now == new_sort) << now;
      });
  EXPECT_GT(calls, 20);
  EXPECT_EQ(testsupport::read_file(named_file()), new_sort);
}

}  // namespace
