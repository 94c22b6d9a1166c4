/*
 * Checks how an open descriptor is turned into a terminal name and that name into a utmp slot.
 * Search-list text is parsed into directories with match flags, and v_ttyname_search tries those
 * directories in order against the descriptor. The slot tests build a utmp file by hand and look
 * lines up in it. Where there is no terminal, the KWE_TTY and KWE_SLOT variables supply the
 * answer.
 */
#include "interp/data/ttyname.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"

namespace {

using interp::data::kMatchAll;
using interp::data::kMatchDev;
using interp::data::kMatchInode;
using interp::data::kMatchRdev;
using interp::data::TtySearchDir;

class Tty : public testsupport::SandboxTest {};

// A pseudo-terminal pair; `slave` is the terminal a user would sit at.
struct Pty {
  // The slave can be opened only after grantpt and unlockpt. Any failure leaves slave at -1, which
  // tests must check before using the pair. O_NOCTTY keeps the terminal from becoming the
  // controlling one of the test process.
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master == -1 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    name = ::ptsname(master);
    slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
  int master = -1;
  int slave = -1;
  std::string name;
};

TEST(TtySearchList, ParsesPathsAndFlagsAndRejectsWhatIsOutsideDev) {
  std::vector<std::string> rejected;
  // M alone selects the device-number match, FI the other two, and no letters all three. Trailing
  // slashes are trimmed, so "/dev//" becomes "/dev". The path outside /dev goes to the rejected
  // list and takes no place among the four results.
  const auto dirs = interp::data::ttysrch_parse(
      "# where terminals live\n"
      "  /dev/term/  M\n"
      "/dev/pts\n"
      "/dev/xt FI\n"
      "/tmp/evil MFI\n"
      "\n"
      "/dev//\n",
      &rejected);
  ASSERT_EQ(dirs.size(), 4u);
  EXPECT_EQ(dirs[0].path, "/dev/term");
  EXPECT_EQ(dirs[0].flags, unsigned{kMatchRdev});
  EXPECT_EQ(dirs[1].path, "/dev/pts");
  EXPECT_EQ(dirs[1].flags, unsigned{kMatchAll});
  EXPECT_EQ(dirs[2].flags, unsigned{kMatchDev | kMatchInode});
  EXPECT_EQ(dirs[3].path, "/dev");
  EXPECT_EQ(rejected, std::vector<std::string>{"/tmp/evil"});
}

TEST(TtySearchList, WithoutAFileSearchesPtsThenDev) {
  const auto dirs = interp::data::ttysrch_load("/nonexistent/ttysrch");
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].path, "/dev/pts");
  EXPECT_EQ(dirs[1].path, "/dev");
}

TEST(TtySearch, FindsThePseudoTerminalByItsDevice) {
  Pty pty;
  ASSERT_NE(pty.slave, -1);
  EXPECT_EQ(interp::data::v_ttyname_search(pty.slave, interp::data::ttysrch_load("/nonexistent")),
            pty.name);
  // Not a terminal: nothing.
  const int file = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(interp::data::v_ttyname_search(file, {{"/dev/pts", kMatchAll}}), "");
  ::close(file);
}

TEST_F(Tty, TtySearchTakesTheFirstListedDirectoryThatMatchesAsAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  Pty pty;
  ASSERT_NE(pty.slave, -1);
  struct stat target{};
  ASSERT_EQ(::fstat(pty.slave, &target), 0);
  // A node with the same device numbers elsewhere: only M can match it.
  const std::string dir = sandbox_.path("term");
  ::mkdir(dir.c_str(), 0700);
  ::mkdir((dir + "/sub").c_str(), 0700);
  // The node lies one level below the listed directory, so finding it also shows that the search
  // descends.
  const std::string node = dir + "/sub/line";
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, target.st_rdev), 0);

  EXPECT_EQ(interp::data::v_ttyname_search(pty.slave, {{dir, kMatchRdev}, {"/dev/pts", kMatchAll}}),
            node);
  // The made node shares st_rdev with the slave but has its own inode on another filesystem, so
  // asking for all three matches passes it over and the search goes on to /dev/pts.
  EXPECT_EQ(interp::data::v_ttyname_search(pty.slave, {{dir, kMatchAll}, {"/dev/pts", kMatchAll}}),
            pty.name);
}

TEST_F(Tty, TtyNameFallsBackToTheSearchAndToKweTty) {
  Pty pty;
  ASSERT_NE(pty.slave, -1);
  ::setenv("KWE_UNIX", "SVR4", 1);
  const char* name = v_ttyname(pty.slave);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), pty.name);

  const int file = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(v_ttyname(file), nullptr);
  ::setenv("KWE_TTY", "/dev/tty77", 1);
  EXPECT_STREQ(v_ttyname(file), "/dev/tty77");
  ::close(file);
}

// A utmp file of records (type, line) as the login programs write them.
std::string utmp_records(const std::vector<std::pair<int, std::string>>& records) {
  std::string bytes;
  for (const auto& [type, line] : records) {
    // Each record is 384 zeroed bytes with the type at byte 0 and the line at byte 8. A line of 32
    // bytes fills its field and leaves no terminating zero.
    std::string record(384, '\0');
    record[0] = static_cast<char>(type);
    std::memcpy(&record[8], line.data(), std::min<std::size_t>(line.size(), 32));
    bytes += record;
  }
  return bytes;
}

TEST_F(Tty, TtySlotIsTheIndexOfTheUsersUtmpRecord) {
  const std::string utmp = sandbox_.path("utmp");
  ASSERT_TRUE(testsupport::write_file(
      utmp, utmp_records({{8, "pts/1"}, {7, "pts/2"}, {7, "pts/1"}, {6, "pts/4"},
                          {7, std::string(32, 'x')}})));
  struct Row {
    const char* name;
    int slot;
  };
  const std::string long_line(32, 'x');
  // The slot counts records of every type from 0, but only type 7 can match: pts/1 is skipped at
  // index 0 (type 8) and found at 2. "pts" is merely a prefix of stored lines and finds nothing.
  const Row rows[] = {{"/dev/pts/1", 2}, {"pts/2", 1},          {"/dev/pts/4", -1},
                      {"pts/9", -1},     {long_line.c_str(), 4}, {"pts", -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(interp::data::ttyslot_in(utmp.c_str(), row.name), row.slot);
  }
  EXPECT_EQ(interp::data::ttyslot_in(sandbox_.path("none").c_str(), "pts/1"), -1);
}

TEST_F(Tty, TtySlotWithoutATerminalComesFromKweSlot) {
  // Runs in a child because descriptors 0 to 2 are replaced by /dev/null, which would otherwise
  // silence the test program itself. The exit code tells which check failed.
  const pid_t child = testsupport::run_in_child([] {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (v_ttyslot() != -1) return 1;
    ::setenv("KWE_SLOT", "17", 1);
    return v_ttyslot() == 17 ? 0 : 2;
  });
  EXPECT_EQ(testsupport::wait_child(child), 0);
}

}  // namespace
