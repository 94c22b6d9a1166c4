#include "vurn/element/lock_region.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/element_builder.h"
#include "tests/support/lock_probe.h"
#include "tests/support/sandbox.h"
#include "vurn/host/sys_lock.h"

namespace vurn {
namespace {

using testsupport::Child;
using testsupport::lock_seen_from_outside;
using testsupport::SeenLock;

class LockRegion : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    path_ = sandbox_.path("element");
    ASSERT_TRUE(testsupport::write_sector_file(path_, 2));
    fd_ = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }

  std::string path_;
  int fd_ = -1;
};

// A process that takes a lock of its own on the file, reports 1, and keeps
// it until told to go.
Child holder(const std::string& path, LockKind kind, std::int64_t start, std::int64_t length) {
  return Child([=](Child::Link& link) {
    const int fd = ::open(path.c_str(), O_RDWR);
    link.send(fd >= 0 && sys_lock_try(fd, kind, start, length) ? 1 : 0);
    (void)link.receive();
  });
}

TEST_F(LockRegion, TestAndLockedByOtherSeeSharedLocksToo) {
  EXPECT_EQ(protect_lock_region(fd_, RegionMode::kTest, {0, 0}), 0);
  EXPECT_FALSE(protect_locked_by_other(fd_));
  for (const LockKind kind : {LockKind::kRead, LockKind::kWrite}) {
    SCOPED_TRACE(kind == LockKind::kRead ? "shared" : "exclusive");
    Child other = holder(path_, kind, 300, 20);
    ASSERT_EQ(other.receive(), 1);
    errno = 0;
    EXPECT_EQ(protect_lock_region(fd_, RegionMode::kTest, {0, 0}), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(protect_lock_region(fd_, RegionMode::kTest, {310, 1}), -1);
    EXPECT_EQ(protect_lock_region(fd_, RegionMode::kTest, {320, 10}), 0);  // behind it
    EXPECT_TRUE(protect_locked_by_other(fd_));
    other.send(0);
    EXPECT_EQ(other.join(), 0);
  }
}

TEST_F(LockRegion, NonWaitingModesAreRefusedByAnotherProcess) {
  Child other = holder(path_, LockKind::kRead, 0, 2);
  ASSERT_EQ(other.receive(), 1);
  // Shared locks share; an exclusive one is refused at once.
  EXPECT_EQ(protect_rdlock_region(fd_, {0, 2}), 0);
  errno = 0;
  EXPECT_EQ(protect_lock_region(fd_, RegionMode::kLockTry, {1, 4}), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EACCES);
  EXPECT_EQ(protect_lock_region(fd_, RegionMode::kLockTry, {2, 4}), 0);
  EXPECT_EQ(protect_lock_region(fd_, RegionMode::kUnlock, {0, 0}), 0);
  other.send(0);
  EXPECT_EQ(other.join(), 0);
}

TEST_F(LockRegion, WaitingLockReportsADeadlockInsteadOfSpinning) {
  // This process holds A and the other holds B and waits for A; waiting for B
  // now would close the circle.
  ASSERT_EQ(protect_lock_region(fd_, RegionMode::kLockTry, {100, 10}), 0);
  Child other([&](Child::Link& link) {
    const int fd = ::open(path_.c_str(), O_RDWR);
    link.send(sys_lock_try(fd, LockKind::kWrite, 200, 10) ? 1 : 0);
    link.send(sys_lock_wait(fd, LockKind::kWrite, 100, 10) ? 2 : -errno);
    (void)link.receive();
  });
  ASSERT_EQ(other.receive(), 1);
  // Give the other process time to start waiting for A.
  ASSERT_FALSE(other.receive(300).has_value());
  errno = 0;
  EXPECT_EQ(protect_lock_region(fd_, RegionMode::kLockWait, {200, 10}), -1);
  EXPECT_EQ(errno, EDEADLK);
  EXPECT_EQ(protect_lock_region(fd_, RegionMode::kUnlock, {100, 10}), 0);
  EXPECT_EQ(other.receive(), 2);
  other.send(0);
  EXPECT_EQ(other.join(), 0);
}

TEST_F(LockRegion, SectorLocksOfTrack0NeverHoldTheHeaderBytes) {
  struct Case {
    const char* name;
    LockRange range;
    SeenLock held;  // as another process sees it (pid filled in below)
  };
  const Case cases[] = {
      {"sector 0", sector_lock_range(0, 0, 1), {true, 'w', 2, 254, 0}},
      {"whole track 0", sector_lock_range(0, 0, 32), {true, 'w', 2, 8190, 0}},
      {"sector 1 of track 0", sector_lock_range(0, 1, 2), {true, 'w', 256, 512, 0}},
      {"sector 0 of track 1", sector_lock_range(1, 0, 1), {true, 'w', 8192, 256, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sector_lock(fd_, c.range), 0);
    SeenLock expected = c.held;
    expected.pid = ::getpid();
    EXPECT_EQ(lock_seen_from_outside(path_, c.range.start, c.range.length), expected);
    EXPECT_FALSE(lock_seen_from_outside(path_, 0, 2).found);
    EXPECT_EQ(sector_lock_kept(c.range), (LockRange{expected.start, expected.length}));
    // A shared header lock this process holds meanwhile (as a protector
    // does) survives the sector lock's release untouched.
    ASSERT_EQ(protect_rdlock_region(fd_, kHeaderLockRange), 0);
    ASSERT_EQ(sector_unlock(fd_, c.range), 0);
    EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), (SeenLock{true, 'r', 0, 2, ::getpid()}));
    ASSERT_EQ(protect_lock_region(fd_, RegionMode::kUnlock, {0, 0}), 0);
  }
}

TEST_F(LockRegion, MandatoryLockingModeSetsGroupIdAndClearsGroupExecute) {
  ASSERT_EQ(::chmod(path_.c_str(), 0674), 0);
  ASSERT_TRUE(protect_set_mandatory(fd_).is_ok());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02664u);
  EXPECT_TRUE(protect_set_mandatory(-1) == Result::host(EBADF));
}

}  // namespace
}  // namespace vurn
