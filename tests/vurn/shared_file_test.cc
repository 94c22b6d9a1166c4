// Opening a file for writing in a directory other users can write: whatever
// was planted under the name is refused unless it is a regular file with one
// name, owned as expected, and refused files are left as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/sandbox.h"
#include "vurn/host/sys_fs.h"

namespace {

using vurn::SharedFileOwner;

// Ids used in the rows that need root, since giving a file away with chown takes that privilege.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// The target lies beside the shared directory, not in it, so clearing the directory between rows
// never touches it.
class SharedFile : public testsupport::SandboxTest {
 protected:
  std::string dir() const { return sandbox_.path("shared"); }
  std::string name() const { return dir() + "/file"; }
  std::string target() const { return sandbox_.path("target"); }
};

TEST_F(SharedFile, OnlyARegularFileOwnedAsExpectedIsOpened) {
  const bool root = ::geteuid() == 0;
  struct Row {
    const char* what;
    bool needs_root;
    std::function<void(const std::string& name, const std::string& target)> plant;
    SharedFileOwner owner;
    int expected_errno;  // 0: opened
  };
  // The mode is set by chmod after the write, so the umask has no say in it. A failed ASSERT
  // leaves only this lambda; the HasFatalFailure check after planting ends the test.
  auto write = [](const std::string& path, mode_t mode) {
    ASSERT_TRUE(testsupport::write_file(path, "theirs"));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const Row rows[] = {
      {"nothing there", false, [](const std::string&, const std::string&) {},
       SharedFileOwner::kRealUser, 0},
      {"own private file", false,
       [&](const std::string& name, const std::string&) { write(name, 0600); },
       SharedFileOwner::kRealUser, 0},
      {"link to another file", false,
       [](const std::string& name, const std::string& target) {
         // The link leads to an existing file, so an open that followed it would cut the target's
         // "keep" short.
         std::filesystem::create_symlink(target, name);
       },
       SharedFileOwner::kGroup, ELOOP},
      {"second name of another file", false,
       [](const std::string& name, const std::string& target) {
         // Both names are one regular file with a link count of 2, so only the count tells it from
         // an ordinary file.
         std::filesystem::create_hard_link(target, name);
       },
       SharedFileOwner::kGroup, EPERM},
      {"pipe", false,
       [](const std::string& name, const std::string&) {
         // ENXIO is what a non-blocking open for writing gives on a pipe without a reader; a
         // blocking open would hang the test here.
         ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
       },
       SharedFileOwner::kGroup, ENXIO},  // no reader: refused at once, never waited on
      {"own file others may write, kept private", false,
       [&](const std::string& name, const std::string&) { write(name, 0666); },
       SharedFileOwner::kRealUser, EPERM},
      {"own file others may write, for the group", false,
       [&](const std::string& name, const std::string&) { write(name, 0660); },
       SharedFileOwner::kGroup, 0},
      {"another user's file, kept private", true,
       [&](const std::string& name, const std::string&) {
         write(name, 0600);
         // Root could write this file whatever its mode, so the refusal has to come from the owner
         // check.
         ASSERT_EQ(::chown(name.c_str(), kOtherUid, ::getegid()), 0);
       },
       SharedFileOwner::kRealUser, EPERM},
      {"another user's file of the directory's group", true,
       [&](const std::string& name, const std::string&) {
         write(name, 0660);
         ASSERT_EQ(::chown(name.c_str(), kOtherUid, ::getegid()), 0);
       },
       SharedFileOwner::kGroup, 0},
      {"another user's file of another group", true,
       [&](const std::string& name, const std::string&) {
         write(name, 0666);
         ASSERT_EQ(::chown(name.c_str(), kOtherUid, kOtherGid), 0);
       },
       SharedFileOwner::kGroup, EPERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needs_root && !root) continue;
    std::filesystem::remove_all(dir());
    std::filesystem::create_directory(dir());
    ASSERT_TRUE(testsupport::write_file(target(), "keep"));
    row.plant(name(), target());
    if (HasFatalFailure()) return;
    // symlink_status does not follow links, so a planted link is not taken for a regular file, and
    // the pipe is never read, which would block.
    const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(name()));
    const std::string before = regular ? testsupport::read_file(name()) : "";

    // Cleared so that a value left by the planting cannot pass for the reason of the refusal.
    errno = 0;
    // O_TRUNC makes the order of steps visible: a file emptied before it is refused fails the
    // content checks below.
    const int fd =
        vurn::sys_open_shared(name().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, row.owner);
    if (row.expected_errno != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, row.expected_errno);
      EXPECT_EQ(testsupport::read_file(target()), "keep");
      if (regular) {
        EXPECT_EQ(testsupport::read_file(name()), before) << "not cut short";
      }
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "ours", 4), 4);
    // Although the pipe must be refused without waiting, the caller gets a descriptor in ordinary
    // blocking mode.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    // Shows that the old content was cut: "ours" written over an uncut "theirs" would read
    // "oursrs".
    EXPECT_EQ(testsupport::read_file(name()), "ours");
  }
}

}  // namespace
