/*
 * Runs the pid file functions against a sandbox tree and checks the files, locks and messages they
 * leave. A daemon counts as alive through the lock it holds, and such locks belong to a process,
 * so the rival or the daemon is played by a child process wherever a conflict matters. The later
 * tests cover reading a pid, confirming it with the probe program and running a shell command.
 */
#include "vurn/tables/pidfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"

namespace {

using testsupport::run_in_child;
using testsupport::wait_child;

class PidFile : public testsupport::SandboxTest {
 protected:
  std::string path(const char* name) const { return sandbox_.kwe() + "/pid/" + name; }
};

// The contents through the daemon's own descriptor: opening and closing the
// file anew in the same process would drop the daemon's lock.
std::string contents(int fd) {
  // pread leaves the descriptor's offset alone, and the last byte of the zeroed array stays as the
  // terminator. An empty file and a failed read both give "".
  char text[32] = {};
  return ::pread(fd, text, sizeof text - 1, 0) > 0 ? text : "";
}

// In a second process: pidfile_create's result, or 10 + ... when the message
// differs from `expected`.
int second_create(const char* name, const std::string& expected) {
  // A process never conflicts with its own locks, so a second attempt made here would succeed; a
  // forked child does not inherit them and meets the conflict.
  const pid_t child = run_in_child([name, expected] {
    int fd = -1;
    std::string message;
    const int rc = vurn::pidfile_create(name, &fd, &message);
    // The results expected here are at most 2, so adding 10 keeps a wrong message apart from a
    // wrong result in the one exit code.
    return message == expected ? rc : 10 + rc;
  });
  return wait_child(child);
}

TEST_F(PidFile, DaemonHoldsItsFileAndASecondOneIsTurnedAway) {
  int fd = -1;
  std::string message = "untouched";
  ASSERT_EQ(vurn::pidfile_create("keeper", &fd, &message), 0);
  EXPECT_EQ(message, "untouched");
  EXPECT_EQ(contents(fd), std::to_string(::getpid()));
  struct stat info{};
  ASSERT_EQ(::stat(path("keeper").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  EXPECT_EQ(second_create("keeper", "keeper already running."), 2);
  ASSERT_EQ(vurn::pidfile_lock("keeper", fd, &message), 0);
  EXPECT_EQ(second_create("keeper", "keeper already running."), 2);  // shared lock still keeps it
  // The refused attempts must not have emptied or rewritten the file before they found the lock.
  EXPECT_EQ(contents(fd), std::to_string(::getpid()));

  vurn::pidfile_remove("keeper", fd);
  EXPECT_NE(::access(path("keeper").c_str(), F_OK), 0);
  EXPECT_EQ(second_create("keeper", ""), 0);  // free again
}

TEST_F(PidFile, StaleFileOfADeadDaemonIsTakenOver) {
  // Nobody locks this file, so its pid does not matter. It has more digits than a Linux pid can
  // have, so the exact comparison below also shows that no old digits are left behind the new
  // ones.
  ASSERT_TRUE(testsupport::write_file(path("keeper"), "123456789"));
  int fd = -1;
  ASSERT_EQ(vurn::pidfile_create("keeper", &fd, nullptr), 0);
  EXPECT_EQ(contents(fd), std::to_string(::getpid()));
  vurn::pidfile_remove("keeper", fd);
  vurn::pidfile_remove("keeper", -1);  // nothing to do
}

// The pid directory is the group's: a link or a second name planted as the
// pid file is replaced by a new file, never written through.
TEST_F(PidFile, PlantedLinkOrSecondNameIsReplacedNotWritten) {
  const std::string target = sandbox_.path("target");
  struct Row {
    const char* what;
    // Both calls take the existing file first and the new name second and return 0 on success, so
    // one pointer type serves both rows.
    int (*plant)(const char* target, const char* name);
  };
  const Row rows[] = {
      {"link", [](const char* to, const char* name) { return ::symlink(to, name); }},
      {"second name", [](const char* to, const char* name) { return ::link(to, name); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(testsupport::write_file(target, "precious"));
    ASSERT_EQ(row.plant(target.c_str(), path("keeper").c_str()), 0);
    int fd = -1;
    ASSERT_EQ(vurn::pidfile_create("keeper", &fd, nullptr), 0);
    EXPECT_EQ(testsupport::read_file(target), "precious");
    struct stat info{};
    // lstat looks at the name itself; stat would follow a leftover link and report the target as a
    // regular file.
    ASSERT_EQ(::lstat(path("keeper").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_nlink, 1u);
    // Reading by path closes a second descriptor and so drops this process's lock, which nothing
    // later in the row depends on.
    EXPECT_EQ(testsupport::read_file(path("keeper")), std::to_string(::getpid()));
    vurn::pidfile_remove("keeper", fd);
  }
}

// Liveness is the lock, not the pid written in the file.
TEST_F(PidFile, HolderIsTheProcessHoldingTheLock) {
  EXPECT_EQ(vurn::pidfile_holder("keeper"), -1);  // no file
  ASSERT_TRUE(testsupport::write_file(path("keeper"), std::to_string(::getpid())));
  EXPECT_EQ(vurn::pidfile_holder("keeper"), -1) << "a live pid without the lock is no daemon";
  // The result is 0 when no holder was found and the file is gone, and 1 when a process still
  // holds it, in which case the file stays.
  EXPECT_EQ(vurn::pidfile_remove_stale("keeper"), 0);
  EXPECT_NE(::access(path("keeper").c_str(), F_OK), 0);

  // The child writes one byte once it has both created and locked the file; the blocking read
  // below keeps the parent from asking for the holder too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t daemon = run_in_child([&] {
    int fd = -1;
    if (vurn::pidfile_create("keeper", &fd, nullptr) != 0 || vurn::pidfile_lock("keeper", fd, nullptr) != 0)
      return 1;
    const char go = 1;
    if (::write(ready[1], &go, 1) != 1) return 2;
    ::pause();
    return 0;
  });
  char go = 0;
  ASSERT_EQ(::read(ready[0], &go, 1), 1);
  EXPECT_EQ(vurn::pidfile_holder("keeper"), daemon);
  EXPECT_EQ(vurn::pidfile_remove_stale("keeper"), 1);
  EXPECT_EQ(vurn::pidfile_read("keeper"), daemon);
  ::kill(daemon, SIGKILL);
  // SIGKILL leaves the child no chance to remove its file. Waiting makes sure it has ended, and
  // its lock with it, before the holder is asked for again.
  wait_child(daemon);
  EXPECT_EQ(vurn::pidfile_holder("keeper"), -1) << "a killed daemon holds nothing";
}

TEST_F(PidFile, UnwritableDirectoryGivesCannotCreate) {
  // A missing directory fails for root as well, whom mode bits would not stop. Result 1 means the
  // file could not be made, unlike 2 for a daemon already running.
  ASSERT_EQ(::rmdir((sandbox_.kwe() + "/pid").c_str()), 0);
  int fd = -1;
  std::string message;
  EXPECT_EQ(vurn::pidfile_create("keeper", &fd, &message), 1);
  EXPECT_EQ(message, "cannot create \"" + path("keeper") + "\" file, No such file or directory");
}

TEST_F(PidFile, ReadGivesOnlyAPositivePid) {
  struct Row {
    const char* contents;  // nullptr: no file
    int pid;
  };
  // Text after the digits is ignored, so "7x" gives 7, but there must be a positive number in
  // front and it must fit: 17 digits give -1.
  const Row rows[] = {{nullptr, -1}, {"", -1},    {"0", -1},         {"-1", -1},
                      {"abc", -1},   {"42", 42},  {"42\n", 42},      {"12345678901234567", -1},
                      {"7x", 7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.contents ? row.contents : "(none)");
    ::unlink(path("d").c_str());
    if (row.contents) {
      ASSERT_TRUE(testsupport::write_file(path("d"), row.contents));
    }
    EXPECT_EQ(vurn::pidfile_read("d"), row.pid);
  }
}

// A pid planted behind a link, or a pipe in the file's place, is no pid:
// the read neither follows the link nor waits for a writer.
TEST_F(PidFile, ReadTakesNothingPlantedInThePlaceOfTheFile) {
  ASSERT_TRUE(testsupport::write_file(path("elsewhere"), "4242"));
  // The link leads to a valid pid, so only refusing to follow it can give -1.
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("linked").c_str()), 0);
  EXPECT_EQ(vurn::pidfile_read("linked"), -1);
  ASSERT_EQ(::mkfifo(path("piped").c_str(), 0660), 0);
  EXPECT_EQ(vurn::pidfile_read("piped"), -1);
}

TEST_F(PidFile, RunningPidIsConfirmedByTheProbe) {
  const pid_t gone = run_in_child([] { return 0; });
  // Until it is waited for, an exited child still occupies its pid as a zombie.
  wait_child(gone);
  // The result reads like an exit status: 0 means running and 1 means not running.
  EXPECT_EQ(vurn::is_running(::getpid()), 0);
  EXPECT_EQ(vurn::is_running(gone), 1);
  EXPECT_EQ(vurn::is_running(0), 1);

  ASSERT_TRUE(testsupport::write_file(path("d"), std::to_string(::getpid())));
  EXPECT_EQ(vurn::pidfile_running_pid("d"), ::getpid());
  ASSERT_TRUE(testsupport::write_file(path("d"), std::to_string(gone)));
  EXPECT_EQ(vurn::pidfile_running_pid("d"), -1);

  // Without a probe nothing counts as running.
  ASSERT_EQ(::unlink((sandbox_.kwe() + "/bin/pidprobe").c_str()), 0);
  EXPECT_EQ(vurn::is_running(::getpid()), 1);
}

TEST_F(PidFile, ProbeIsCalledWithThePidAsItsOnlyArgument) {
  const std::string probe = sandbox_.kwe() + "/bin/pidprobe";
  ASSERT_EQ(::unlink(probe.c_str()), 0);
  // The script succeeds only with exactly one argument equal to 77, so an extra argument or a
  // differently written number would show as not running.
  ASSERT_TRUE(testsupport::write_file(probe, "#!/bin/sh\n[ $# -eq 1 ] && [ \"$1\" = 77 ]\n"));
  ::chmod(probe.c_str(), 0700);
  EXPECT_EQ(vurn::is_running(77), 0);
}

TEST(RunCommand, GivesTheShellsWaitStatus) {
  // This is the raw status as from waitpid, not the exit code: on Linux "exit 3" gives 0x0300, so
  // callers must decode it with the W macros.
  const int status = vurn::run_command("exit 3");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
