/*
 * Checks how a user's preferred numbers and oper value are picked from the kwe_users file, and how
 * the terminal and login names used for that are found. The file tests write kwe_users into the
 * sandbox, set KWE_REALTTY so the terminal is known, and then compare the AssignData that
 * GetAssignedUserNum fills. The terminal test walks the sources from weakest to strongest, and the
 * login test changes user ids in a child process.
 */
#include "interp/data/users_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"

namespace {

using vurn::AssignData;

class UsersFile : public testsupport::SandboxTest {
 protected:
  void write_users(const std::string& text) {
    ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/kwe_users", text));
  }
};

TEST_F(UsersFile, TtyLineWinsAndALoginLineOnlyLendsItsOper) {
  ::setenv("KWE_REALTTY", "/dev/ttyS3", 1);
  struct Row {
    const char* what;
    const char* file;
    int count;
    std::vector<int> preferred;
    int oper;
  };
  // In the first row the tty line gives 4,5,6 and oper 1; the login line's 2 then replaces the 1,
  // while its 9 goes unused.
  const Row rows[] = {
      {"tty numbers, login oper", "/dev/ttyS3 4,5,6:1\nanna 9:2\n", 3, {4, 5, 6, -1}, 2},
      {"login line first in the file", "anna 9:2\n/dev/ttyS3 4:1\n", 1, {4, -1}, 2},
      {"login line without oper keeps the tty oper", "/dev/ttyS3 4:1\nanna 9\n", 1, {4, -1}, 1},
      {"tty line without oper, none from login", "/dev/ttyS3 4,5\n", 2, {4, 5, -1}, 0},
      {"login line alone is taken whole", "# staff\nanna 9,10:6\n", 2, {9, 10, -1}, 6},
      {"tty line without numbers does not count", "/dev/ttyS3 :5\nanna 9\n", 1, {9, -1}, 0},
      {"neither", "bert 1:1\n/dev/ttyS4 2:2\n", 1, {-1}, 0},
      {"a commented tty line is skipped", "#/dev/ttyS3 4:1\n", 1, {-1}, 0},
      {"six numbers at most", "anna 1,2,3,4,5,6,7\n", 6, {1, 2, 3, 4, 5, 6}, 0},
      {"a colon without a number", "anna 8:\n", 1, {8, -1}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_users(row.file);
    AssignData numbers;
    // No row expects 77, so a 0 below shows that oper was overwritten even when no line supplied
    // one.
    numbers.oper = 77;
    std::string tty;
    GetAssignedUserNum("anna", numbers, &tty);
    EXPECT_EQ(tty, "/dev/ttyS3");
    EXPECT_EQ(numbers.count, row.count);
    // Only the listed entries are compared. A -1 ends a shorter list; six numbers leave no -1, and
    // the seventh is dropped.
    for (std::size_t i = 0; i < row.preferred.size(); ++i)
      EXPECT_EQ(numbers.preferred[i], row.preferred[i]) << "preferred " << i;
    EXPECT_EQ(numbers.oper, row.oper);
  }
}

TEST_F(UsersFile, WithoutTheFileTheDefaultsStay) {
  ::setenv("KWE_REALTTY", "/dev/ttyS3", 1);
  AssignData numbers;
  numbers.oper = 77;
  std::string tty;
  GetAssignedUserNum("anna", numbers, &tty);
  EXPECT_EQ(numbers.count, 1);
  EXPECT_EQ(numbers.preferred[0], -1);
  // Unlike a file without a matching line, which gives 0, a missing file leaves the caller's oper
  // untouched.
  EXPECT_EQ(numbers.oper, 77);
}

TEST_F(UsersFile, TerminalLineComesFromLineseatThenTheTerminalThenPipe) {
  // Standard input of the test is no terminal, and the stand-in lineseat
  // prints nothing then: "<pipe>".
  ::unsetenv("KWE_REALTTY");
  EXPECT_EQ(real_tty_name(), std::string(::isatty(0) ? ::ttyname(0) : "<pipe>"));

  // A lineseat that knows better wins.
  const std::string bin = sandbox_.path("bin2");
  ::mkdir(bin.c_str(), 0700);
  ASSERT_TRUE(testsupport::write_file(bin + "/lineseat", "#!/bin/sh\necho /dev/ttyS9\n"));
  ::chmod((bin + "/lineseat").c_str(), 0700);
  ::setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
  // The new directory is first in PATH, so this script is the one found; the newline it echoes
  // must not end up in the name.
  EXPECT_EQ(real_tty_name(), "/dev/ttyS9");

  ::setenv("KWE_REALTTY", "/dev/console", 1);
  EXPECT_EQ(real_tty_name(), "/dev/console");
}

TEST(LoginName, IsTheNameOfTheRealUserNotTheEffectiveOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the real user";
  // The ids change for a whole process, so a child does it and the test runner stays root. Status
  // 9 means setreuid failed, 1 a missing or different name.
  const pid_t child = testsupport::run_in_child([] {
    if (::setreuid(65534, 0) != 0) return 9;
    const passwd* nobody = ::getpwuid(65534);
    return nobody != nullptr && get_login_name() == nobody->pw_name ? 0 : 1;
  });
  EXPECT_EQ(testsupport::wait_child(child), 0);
}

}  // namespace
