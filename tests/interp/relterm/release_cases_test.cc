// RELEASE TERMINAL's detached child as the system sees it: where its
// standard streams go and the priority it runs at. The child spins after
// the statement; this process adopts it (a subreaper) so that it can find
// it among its children, read /proc, and end it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/mokal_run_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::read_file;

class ReleaseCasesTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    MokalRunTest::TearDown();
  }

  std::string background() const { return sandbox_.path("background.out"); }

  // Fields of /proc/<pid>/stat after the command name: [0] is the state,
  // [1] the parent, [16] the nice value.
  static std::vector<std::string> stat_fields(pid_t pid) {
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = text.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) return fields;
    std::istringstream in(text.substr(end + 1));
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
  }

  // An adopted mokal other than `terminal` that is still running.
  pid_t adopted_mokal(pid_t terminal) const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (pid == terminal) continue;
      const std::vector<std::string> f = stat_fields(pid);
      if (f.size() < 17 || f[0] == "Z" || std::stoi(f[1]) != ::getpid()) continue;
      if (read_file("/proc/" + name + "/comm").rfind("mokal", 0) == 0) return pid;
    }
    return -1;
  }

  // Runs a program whose child spins after RELEASE TERMINAL; the child's pid.
  pid_t start_spinning_child(const std::pair<std::string, std::string>& env) {
    store(".library SPN 14\n.program 203 X\n        RELEASE TERMINAL fail\n"
          "spin:   GO TO spin\nfail:   ESC\n");
    const pid_t terminal = start_mokal({"-s", "-l", "SPN", "-P", "X"}, env);
    EXPECT_EQ(testsupport::wait_child(terminal), 0) << read_file(mokal_out()) << log();
    EXPECT_TRUE(testsupport::poll_until([&] { return (child_ = adopted_mokal(terminal)) > 0; }))
        << "no detached child: " << read_file(mokal_out()) << log();
    return child_;
  }

  static std::string stream_of(pid_t pid, int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  }

  pid_t child_ = -1;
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
