// RELEASE TERMINAL's detached child as the system sees it: where its
// standard streams go and the priority it runs at. The child spins after
// the statement; this process adopts it (a subreaper) so that it can find
// it among its children, read /proc, and end it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/interp/relterm/release_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"

namespace {

using reltermtest::stat_fields;
using testsupport::read_file;

class ReleaseCasesTest : public reltermtest::ReleaseTest {
 protected:
  // Runs a program whose child spins after RELEASE TERMINAL; the child's pid.
  pid_t start_spinning_child(const std::pair<std::string, std::string>& env) {
    store(".library SPN 14\n.program 203 X\n        RELEASE TERMINAL fail\n"
          "spin:   GO TO spin\nfail:   ESC\n");
    const pid_t terminal = start_mokal({"-s", "-l", "SPN", "-P", "X"}, env);
    EXPECT_EQ(testsupport::wait_child(terminal), 0) << read_file(mokal_out()) << log();
    return await_child(terminal);
  }

  static std::string stream_of(pid_t pid, int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  }
};

TEST_F(ReleaseCasesTest, TheChildsStandardStreamsGoToTheBackgroundFile) {
  const pid_t child = start_spinning_child({"KWE_BACKGROUND", background()});
  ASSERT_GT(child, 0);
  for (int fd : {0, 1, 2}) EXPECT_EQ(stream_of(child, fd), background()) << "fd " << fd;
  struct stat st {};
  ASSERT_EQ(::lstat(background().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(log(), "");
}

TEST_F(ReleaseCasesTest, ALinkPlantedAsTheBackgroundFileIsNotFollowed) {
  const std::string target = sandbox_.path("target");
  ASSERT_TRUE(testsupport::write_file(target, ""));
  ASSERT_EQ(::symlink(target.c_str(), background().c_str()), 0);
  const pid_t child = start_spinning_child({"KWE_BACKGROUND", background()});
  ASSERT_GT(child, 0);
  for (int fd : {0, 1, 2}) {
    EXPECT_NE(stream_of(child, fd), target) << "fd " << fd;
    EXPECT_NE(stream_of(child, fd), background()) << "fd " << fd;
  }
  EXPECT_EQ(stream_of(child, 1), "/dev/null");
  EXPECT_TRUE(std::filesystem::is_symlink(background()));
}

TEST_F(ReleaseCasesTest, KweNiceSetsTheChildsPriority) {
  const pid_t child = start_spinning_child({"KWE_NICE", "5"});
  ASSERT_GT(child, 0);
  const std::vector<std::string> f = stat_fields(child);
  ASSERT_GE(f.size(), 17u);
  EXPECT_EQ(f[16], "5");
}

// A full user table: the child finds no user number, the terminal process
// goes on at the failure label with STATUS 6 (which the program reports by
// a deliberate GOSUB STACK underflow in the error log) and no child stays.
class ReleaseFullTableTest : public ReleaseCasesTest {
 protected:
  void SetUp() override {
    // One entry: the terminal process holds it.
    ::setenv("KWE_MAXUSERS", "1", 1);
    ReleaseCasesTest::SetUp();
  }
  void TearDown() override {
    ReleaseCasesTest::TearDown();
    ::unsetenv("KWE_MAXUSERS");
  }
};

TEST_F(ReleaseFullTableTest, AFullUserTableGivesStatusSix) {
  store(".library FUL 15\n.program 203 X\n        RELEASE TERMINAL fail\n"
        "spin:   GO TO spin\nfail:   SYSVAR STATUS\n        6\n        IF = six\n        ESC\n"
        "six:    RETURN\n");
  const pid_t terminal = start_mokal({"-s", "-l", "FUL", "-P", "X"}, {"KWE_BACKGROUND", background()});
  (void)testsupport::wait_child(terminal);
  EXPECT_NE(log().find("GOSUB STACK underflow"), std::string::npos) << log() << read_file(mokal_out());
  EXPECT_EQ(adopted_mokal(terminal), -1);
}

}  // namespace
