// Raw sector and track commands and their sector locks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/element_builder.h"
#include "tests/support/lock_probe.h"
#include "tests/support/record_fixture.h"
#include "vurn/client/cif_stubs.h"

namespace {

using testsupport::Child;
using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using testsupport::lock_seen_from_outside;
using testsupport::SeenLock;

// Exercises raw sector and track calls on a keyed file of three tracks, each with 32 sectors of
// 256 bytes. The c_ calls take their position from the globals c_track and c_sect, which a test
// sets first, while the cif_ calls get it as arguments. A read may leave a lock that a later write
// releases or keeps. Locks are probed from another process, or met by a forked child.
class SectorCommands : public testsupport::RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    open_keyed(KeyedSpec{KeyedFileKind::kData, 9, 3, 0, 3, false});
  }
  char buf_[3 * 8192] = {};
};

TEST_F(SectorCommands, RangeAndOptionFaults) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int result, status, errcode;
  };
  // Sector numbers end at 31, and a higher one is an error with a code; running past the file is
  // only status 4. From track 2, sector 31, the start is sector 2 * 32 + 31 = 95 of 96, so a count
  // of 1 fits and 2 does not.
  const Case cases[] = {
      {"sector 32", [&] { return cif_rdsect(0, kChan, 0, 32, 1, buf_); }, 0, -2, 39},
      {"count past the last track", [&] { return cif_rdsect(0, kChan, 2, 31, 2, buf_); }, 0, 4, 0},
      {"count to the last sector", [&] { return cif_rdsect(0, kChan, 2, 31, 1, buf_); }, 1, 0, 0},
      {"track behind the file", [&] { return cif_rdtrack(0, kChan, 3, buf_); }, 0, 4, 0},
      {"negative track", [&] { return cif_rdsect(0, kChan, -1, 0, 1, buf_); }, 0, 4, 0},
      {"option 8 of a sector read", [&] { return cif_rdsect(8, kChan, 0, 0, 1, buf_); }, 0, -2, 10},
      {"option 3", [&] { return cif_rdtrack(3, kChan, 0, buf_); }, 0, -2, 10},
      {"option 8 of a track read: checks only", [&] { return cif_rdtrack(8, kChan, 1, nullptr); }, 1, 0, 0},
      {"closed channel", [&] { return cif_rdtrack(0, 9, 0, buf_); }, 0, -2, 30},
      {"channel -1", [&] { return cif_wrsect(-1, 0, 0, 1, buf_); }, 0, -2, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that a code left by the case before cannot be taken for this one's.
    c_errcode = 0;
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(c_status, c.status);
    EXPECT_EQ(c_errcode, c.errcode);
  }
}

TEST_F(SectorCommands, SectorsWrittenReadBackAndSpanTracks) {
  std::string data(3 * 256, 'x');
  // The pattern repeats every 26 bytes, which does not divide 256, so neighbouring sectors differ
  // and a swapped one would be noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  c_track = 1;
  c_sect = 31;
  ASSERT_EQ(c_wrsect(kChan, data.data(), 3), 1);
  // The write starts at byte 16128, the last sector of track 1, and its other two sectors fall at
  // the start of track 2.
  EXPECT_EQ(testsupport::read_file(path_).substr(8192 + 31 * 256, 768), data);
  ASSERT_EQ(c_rdsect(kChan, buf_, 3, 0), 1);
  EXPECT_EQ(std::string(buf_, 768), data);
  c_track = 2;
  ASSERT_EQ(c_rdtrack(kChan, buf_, 0), 1);
  EXPECT_EQ(std::string(buf_, 512), data.substr(256));
}

TEST_F(SectorCommands, ALockedTrack0LeavesTheHeaderBytesFree) {
  c_track = 0;
  ASSERT_EQ(c_rdtrack(kChan, buf_, 1), 1);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 2).found) << "bytes 0-1 belong to the header lock";
  // Track 0 is locked from byte 2 on, so its length is 8192 - 2 = 8190.
  EXPECT_EQ(lock_seen_from_outside(path_, 2, 8190), (SeenLock{true, 'w', 2, 8190, ::getpid()}));
  Child other([&](Child::Link& link) {
    // A fork copies the library's memory but not the fcntl locks, so what was noted about the
    // parent's locks does not hold in the child.
    forget_inherited_locks();
    c_track = 0;
    link.send(c_rdtrack(kChan, buf_, 1) == 1 ? 0 : c_status);
    c_sect = 5;
    link.send(c_rdsect(kChan, buf_, 1, 1) == 1 ? 0 : c_status);
    link.send(c_rdtrack(kChan, buf_, 0));
  });
  EXPECT_EQ(other.receive(), 2) << "busy";
  EXPECT_EQ(other.receive(), 2);
  EXPECT_EQ(other.receive(), 1) << "reading without lock";
  EXPECT_EQ(other.join(), 0);
  // The last argument 1 makes the write release the lock; the child must have finished by then, or
  // it would not find the track busy.
  ASSERT_EQ(c_wrtrack(kChan, buf_, 1), 1);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
}

TEST_F(SectorCommands, ASectorLockInsideTrack0KeepsItsWholeRange) {
  c_track = 0;
  c_sect = 5;
  ASSERT_EQ(c_rdsect(kChan, buf_, 2, 1), 1);
  // Sectors 5 and 6 are bytes 1280 to 1791, clear of the header bytes, so nothing is cut off the
  // range.
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), (SeenLock{true, 'w', 5 * 256, 512, ::getpid()}));
  ASSERT_EQ(c_wrsect(kChan, buf_, 2), 1);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
}

TEST_F(SectorCommands, WriteWithoutUnlockKeepsTheLock) {
  c_track = 1;
  ASSERT_EQ(c_rdtrack(kChan, buf_, 1), 1);
  ASSERT_EQ(c_wrtrack(kChan, buf_, 0), 1);
  // Unlike track 0, track 1 is locked from its first byte and over its full 8192 bytes.
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), (SeenLock{true, 'w', 8192, 8192, ::getpid()}));
  ASSERT_EQ(c_wrtrack(kChan, buf_, 1), 1);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
}

// A track read under the index lock: busy (3) with NOWAIT while another
// process holds the track's index, the whole track once it is free, and
// nothing kept locked afterwards.
TEST_F(SectorCommands, ATrackReadUnderTheIndexLockKeepsNothing) {
  // The range runs from byte 7 of track 1 to the end of its third sector: 7 + 761 = 768 bytes.
  const std::int64_t index_start = 8192 + 7;
  const std::int64_t index_length = 3 * 256 - 7;
  Child writer([&](Child::Link& link) {
    // Track 1's index lock, as a record command holds it.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = index_start;
    lock.l_len = index_length;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    link.send(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0);
    (void)link.receive();
    ::close(fd);
    // Sent after the close, which drops the process's lock on the file, so the parent can rely on
    // the index being free.
    link.send(1);
  });
  ASSERT_EQ(writer.receive(), 1);
  EXPECT_EQ(cif_rdtrack_indexed(1, kChan, 1, buf_), 0);
  EXPECT_EQ(c_status, 3);
  EXPECT_EQ(cif_rdtrack_indexed(1, kChan, 2, buf_), 1) << "another track's index is free";
  writer.send(1);
  EXPECT_EQ(writer.receive(), 1);
  EXPECT_EQ(writer.join(), 0);
  ASSERT_EQ(cif_rdtrack_indexed(0, kChan, 1, buf_), 1);
  // The result is compared with the file itself, over the full track and not just the index part
  // that was locked.
  EXPECT_EQ(std::string(buf_, 8192), testsupport::read_file(path_).substr(8192, 8192));
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
}

}  // namespace
