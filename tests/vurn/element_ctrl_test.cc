/*
 * Checks how the 20-byte control area behind a file's last 8192-byte track is created, read back,
 * rebuilt and locked, and how failures come out. The functions return a Result; ok_or_report()
 * writes a failure into the packet and tells whether the call succeeded, and the stored bytes are
 * then compared on disk by path. Host failures are provoked with sys_fail_nth(n, errno), which
 * makes the n-th host call from there on fail. It is cleared with sys_fail_nth(0, 0) before later
 * steps use the host for themselves.
 */
#include "vurn/element/element_ctrl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/element_builder.h"
#include "tests/support/lock_probe.h"
#include "tests/support/sandbox.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

using testsupport::hex_at;
using testsupport::lock_seen_from_outside;
using testsupport::SeenLock;

// Holds one descriptor open for the whole test, since the functions under test take a descriptor
// while the byte checks go by path_.
class ElementCtrl : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    path_ = sandbox_.path("element");
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT, 0660);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // A test can end with a failure still set, after a failed ASSERT or as the ENOSPC step below
    // does, so it is cleared before the descriptor is closed.
    sys_fail_nth(0, 0);
    ::close(fd_);
  }
  // The seek also leaves the file offset at the end, which matters to a later read or write that
  // goes by the offset.
  std::int64_t size() const { return ::lseek(fd_, 0, SEEK_END); }

  std::string path_;
  int fd_ = -1;
  vurn_packet pk_{};
};

TEST_F(ElementCtrl, CreatedAreaLiesBehindTheLastTrackAndReadsBack) {
  struct Case {
    const char* name;
    std::uint8_t b0, b1, b2;
    std::uint16_t tracks;
    const char* bytes;
  };
  // Bytes 3-4 hold the track count, low byte first, and bytes 5-6 its complement as the check: 10
  // is 0a 00, and 0xFFFF - 10 = 0xFFF5 is f5 ff. In the second row 0x88 is key length 8 with the
  // top bit set for no hash. In the third a length byte of 0 stands for 256, which one byte cannot
  // hold.
  const Case cases[] = {
      {"data file, key 9, 3 index sectors, 10 tracks", 3, 12, 9, 10,
       "03 0c 09 0a 00 f5 ff 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"directory, key 8, records of 64, no hash, 4 tracks", 5, 64, 0x88, 4,
       "05 40 88 04 00 fb ff 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"directory, key 20, records of 256, 1 track", 3, 0, 20, 1,
       "03 00 14 01 00 fe ff 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row leaves 81940 bytes; without the cut the second would keep that size instead of
    // its own 4 * 8192 + 20 = 32788.
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_TRUE(ok_or_report(pk_, dctrl_create(fd_, c.b0, c.b1, c.b2, c.tracks)));
    EXPECT_EQ(size(), c.tracks * 8192 + 20);
    EXPECT_EQ(hex_at(path_, c.tracks * 8192ull, 20), c.bytes);
    file_control_area area;
    std::uint64_t file_size = 0;
    ASSERT_TRUE(ok_or_report(pk_, dctrl_read(fd_, area, &file_size)));
    EXPECT_EQ(file_size, c.tracks * 8192u + 20);
    EXPECT_EQ(area, file_control_area::create(c.b0, c.b1, c.b2, c.tracks));
    // The 20 bytes behind the tracks do not make a whole track, so 81940 / 8192 gives 10, the same
    // count the area stores.
    EXPECT_EQ(extend_dctrl_track_count(area, whole_tracks(file_size)), c.tracks);
  }
}

TEST_F(ElementCtrl, InvalidAreaCountsWholeTracksAndIsRebuiltWhenWritten) {
  // Grown from 10 to 14 tracks with a damaged check: bytes 3-4 say 10.
  ASSERT_TRUE(ok_or_report(pk_, dctrl_create(fd_, 3, 12, 9, 14)));
  // The check still says 0xFFF1 for 14 tracks, while a count of 10 would need 0xFFF5, so the area
  // is invalid. The stray byte 15 shows that a rebuild clears the rest of the area.
  ASSERT_TRUE(testsupport::poke_le16(path_, 14 * 8192 + 3, 10));
  ASSERT_TRUE(testsupport::poke_byte(path_, 14 * 8192 + 15, 0x5a));
  file_control_area area;
  std::uint64_t file_size = 0;
  ASSERT_TRUE(ok_or_report(pk_, dctrl_read(fd_, area, &file_size)));
  EXPECT_FALSE(area.check_valid());
  EXPECT_EQ(extend_dctrl_track_count(area, whole_tracks(file_size)), 14u);

  // The rebuild keeps the first three bytes and takes the count passed in, 14, from which the new
  // check f1 ff follows.
  ASSERT_TRUE(ok_or_report(pk_, dctrl_write_checked(fd_, area, 14)));
  EXPECT_EQ(hex_at(path_, 14 * 8192, 20), "03 0c 09 0e 00 f1 ff 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_TRUE(area.check_valid());  // the caller's copy is what the file now holds
  EXPECT_EQ(area.hash_tracks, 14);

  // A valid area is written as it is, extension settings included.
  area.extension_increment = 4;
  // The count of 3 is ignored because the area is valid: the file keeps 0e 00, and the increment
  // appears in byte 8.
  ASSERT_TRUE(ok_or_report(pk_, dctrl_write_checked(fd_, area, 3)));
  EXPECT_EQ(hex_at(path_, 14 * 8192, 9), "03 0c 09 0e 00 f1 ff 00 04");
}

TEST_F(ElementCtrl, ShortReadsAreVurnError3) {
  struct Case {
    const char* name;
    std::uint64_t size;
    bool head;
  };
  // The area is looked for behind the last whole track, so 8202 bytes leave 10 of its 20, and the
  // second row is a single byte short. The head is read from the start of the file.
  const Case cases[] = {
      {"control area cut to 10 bytes", 8192 + 10, false},
      {"control area cut to 19 bytes", 2 * 8192 + 19, false},
      {"empty file", 0, false},
      {"head of 6 bytes", 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(c.size)), 0);
    pk_ = vurn_packet{};
    file_control_area area;
    std::array<std::byte, kTrackHeadSize> head{};
    EXPECT_FALSE(c.head ? ok_or_report(pk_, dctrl_head_read(fd_, head)) : ok_or_report(pk_, dctrl_read(fd_, area)));
    EXPECT_EQ(pk_.pk_status, kPkVurnError);
    EXPECT_EQ(pk_.pk_code, VE_FCA_CORRUPT);
  }
}

TEST_F(ElementCtrl, EveryFailingHostCallLeavesTheAreaWholeAndIsReported) {
  ASSERT_TRUE(ok_or_report(pk_, dctrl_create(fd_, 3, 12, 9, 2)));
  // Two tracks need the check 0xFFFD, so a check of 0 does not match.
  ASSERT_TRUE(testsupport::poke_le16(path_, 2 * 8192 + 5, 0));  // invalid: rebuilt on write
  // Fails the first host call of the write, then the second, and so on, until a round succeeds.
  // The limit of 10 keeps the loop from running on if the write never does.
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE("failing call " + std::to_string(nth));
    file_control_area area;
    // Read before the failure is set, so that its own host calls are not counted. The file is not
    // put back between rounds: a round starts from whatever the failed one before it stored.
    ASSERT_TRUE(ok_or_report(pk_, dctrl_read(fd_, area)));
    pk_ = vurn_packet{};
    sys_fail_nth(nth, EIO);
    const bool ok = ok_or_report(pk_, dctrl_write_checked(fd_, area, 2));
    sys_fail_nth(0, 0);
    const std::string stored = hex_at(path_, 2 * 8192, 20);
    if (ok) {
      EXPECT_EQ(stored, "03 0c 09 02 00 fd ff 00 00 00 00 00 00 00 00 00 00 00 00 00");
      EXPECT_GE(nth, 4);  // fstat, write, fstat, read
      break;
    }
    EXPECT_EQ(pk_.pk_status, kPkHostError);
    EXPECT_EQ(pk_.pk_code, EIO);
    EXPECT_EQ(size(), 2 * 8192 + 20);
    ASSERT_LT(nth, 10);
  }
  // A write the host takes no room for is status 3.
  pk_ = vurn_packet{};
  file_control_area area = file_control_area::create(3, 12, 9, 2);
  // The second host call is the write itself, after the fstat that finds the size.
  sys_fail_nth(2, ENOSPC);
  EXPECT_FALSE(ok_or_report(pk_, dctrl_write(fd_, area)));
  EXPECT_EQ(pk_.pk_status, 3);
}

TEST_F(ElementCtrl, HeaderLockIsKeptSharedOnlyForAProtectedFile) {
  ASSERT_TRUE(ok_or_report(pk_, dctrl_create(fd_, 3, 12, 9, 2)));
  Result failure;
  {
    // The inner block makes the destructor run before the checks below it. Inside it the write
    // lock covers two bytes from offset 0 and belongs to this process.
    HeaderLock lock(failure, fd_, true, false);
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), (SeenLock{true, 'w', 0, 2, ::getpid()}));
  }
  EXPECT_TRUE(failure.is_ok());
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);

  ASSERT_TRUE(ok_or_report(pk_, dctrl_hdr_lock(fd_, true)));
  // Unlocking with true turns the write lock into a read lock on the same two bytes; unlocking
  // with false gives it up altogether.
  ASSERT_TRUE(ok_or_report(pk_, dctrl_hdr_unlock(fd_, true)));
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), (SeenLock{true, 'r', 0, 2, ::getpid()}));
  ASSERT_TRUE(ok_or_report(pk_, dctrl_hdr_unlock(fd_, false)));
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
}

// A failure to take the header lock or give it up lands in the holder's
// result, the latest one standing, and the lock is not left behind.
TEST_F(ElementCtrl, HeaderLockOfAStepFillsItsResult) {
  ASSERT_TRUE(ok_or_report(pk_, dctrl_create(fd_, 3, 12, 9, 2)));
  Result failure;
  {
    sys_fail_nth(1, EIO);  // the lock call
    HeaderLock lock(failure, fd_, true, false);
    sys_fail_nth(0, 0);
    EXPECT_FALSE(lock.ok());
  }
  EXPECT_TRUE(failure == Result::host(EIO));
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);

  // Set beforehand to show that the failed release replaces an older failure instead of yielding
  // to it.
  failure = Result::status(HostStatus::kNoRoom);  // an earlier failure of the step
  {
    HeaderLock lock(failure, fd_, true, false);
    ASSERT_TRUE(lock.ok());
    // Set after the lock is taken, so that the first host call to fail is the release in the
    // destructor.
    sys_fail_nth(1, EACCES);  // the release
  }
  sys_fail_nth(0, 0);
  EXPECT_TRUE(failure == Result::host(EACCES));
  EXPECT_EQ(pk_.pk_status, kPkOk) << "the packet is not touched";
  ASSERT_TRUE(dctrl_hdr_unlock(fd_, false).is_ok());  // the lock the failed release left
}

TEST_F(ElementCtrl, LibraryNameIsReplacedAsAWhole) {
  ASSERT_EQ(::ftruncate(fd_, 3 * 8192), 0);
  ASSERT_TRUE(ok_or_report(
      pk_, lctrl_create(fd_, {0x14, 0x00, 0x05}, {0xd0, 0xc1, 0xd9, 0xd2, 0xcf, 0xcc, 0xcc, 0x31})));
  EXPECT_EQ(hex_at(path_, 3 * 8192, 20), "14 00 05 00 00 d0 c1 d9 d2 cf cc cc 31 00 00 00 00 00 00 00");
  // All eight name bytes are written, zeros included; if only the first three were, the old name's
  // last five would remain behind them. The bytes in front, which give the library number, stay as
  // they were.
  ASSERT_TRUE(ok_or_report(pk_, lctrl_set_name(fd_, {0xd0, 0xc1, 0x59, 0, 0, 0, 0, 0})));
  lib_control_area lib;
  ASSERT_TRUE(ok_or_report(pk_, lctrl_read(fd_, lib)));
  EXPECT_EQ(hex_at(path_, 3 * 8192, 20), "14 00 05 00 00 d0 c1 59 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(lib.library_number(), 5);
}

}  // namespace
}  // namespace vurn
