/*
 * Exercises the lock on one track's index and the track buffer that all channels share through
 * vurn_work.data. Reading an index first locks it, giving up the lock on another track, and then
 * fills the buffer; writes go back to the track last read, and an unlock ends the sequence. Child
 * processes and outside probes show what other processes meet, since a process does not conflict
 * with its own record locks. Counting host calls, and making a chosen one fail, shows which steps
 * ran and what a failure leaves behind.
 */
#include "vurn/element/index_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/chan_fixture.h"
#include "tests/support/lock_probe.h"
#include "vurn/element/element_ctrl.h"
#include "vurn/element/first_access.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/host/sys_io.h"
#include "vurn/element/track_io.h"
#include "vurn/engine/vurn_work.h"

namespace {

using testsupport::Child;
using testsupport::hex_at;
using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using testsupport::lock_seen_from_outside;
using testsupport::SeenLock;
using testsupport::status_text;
using vurn::vurn_work;

// Data file: key 9 (E 12), 3 index sectors, 4 tracks: the index lock of
// track t is [t * 8192 + 7, t * 8192 + 768).
const KeyedSpec kData{KeyedFileKind::kData, 9, 3, 0, 4, false};
constexpr int kChan = 3;

class IndexLock : public testsupport::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    path_ = make_keyed("file", kData);
    ASSERT_EQ(c_opdata(kChan, "FILE"), 1) << status_text();
    vurn_packet pk{};
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_validate_file(kChan)));
  }
  void TearDown() override {
    // Disarms any failure still pending after a test that stopped early, so that it cannot hit the
    // host calls of the base class's cleanup.
    vurn::sys_fail_nth(0, 0);
    ChannelTest::TearDown();
  }

  // A child of this process with the channel table it inherits, but none of
  // this process's locks (they never pass through fork).
  static void forget_inherited_lock() { vurn_work.data.index_lock = vurn::IndexLockState{}; }

  std::string path_;
};

TEST_F(IndexLock, CoversTheIndexOfOneTrackAndNotItsHead) {
  vurn_packet pk{};
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 0, false)));
  // Three sectors of 256 bytes end at 768, and the 7 head bytes stay outside: 768 - 7 = 761.
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), (SeenLock{true, 'w', 7, 761, ::getpid()}));
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 2, false)));  // moving releases track 0
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0),
            (SeenLock{true, 'w', 2 * 8192 + 7, 761, ::getpid()}));
  EXPECT_EQ(vurn_work.data.owner, kChan);
  EXPECT_EQ(vurn_work.data.track_no, 2);
  ASSERT_TRUE(vurn::datafio_unlock_idx().is_ok());
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
  EXPECT_EQ(vurn_work.data.index_lock.chan, -1);
}

TEST_F(IndexLock, BlocksAnotherProcessAndNowaitReportsBusy) {
  vurn_packet pk{};
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 1, false)));
  Child other([](Child::Link& link) {
    // The copied state says that track 1 is locked, and reading a track held that way skips the
    // lock call, so the child must clear it before its own attempts count.
    forget_inherited_lock();
    vurn_packet nowait{};
    const bool busy = !vurn::ok_or_report(nowait, vurn::datafio_lock_idx(kChan, 1, true)) && nowait.pk_status == 3;
    vurn_packet next{};
    // Success here shows that the lock on track 1 leaves its neighbour free.
    const bool other_track = vurn::ok_or_report(next, vurn::datafio_read_idx(kChan, 2, true));
    link.send(busy && other_track ? 1 : 0);
    vurn_packet waiting{};
    // This blocks until the parent unlocks track 1. A failure sends the negated status, which
    // cannot be mistaken for the expected 2.
    const bool got = vurn::ok_or_report(waiting, vurn::datafio_read_idx(kChan, 1, false));
    link.send(got ? 2 : -waiting.pk_status);
    (void)vurn::datafio_unlock_idx().is_ok();
  });
  ASSERT_EQ(other.receive(), 1);
  EXPECT_FALSE(other.receive(300).has_value()) << "the other process did not wait";
  ASSERT_TRUE(vurn::datafio_unlock_idx().is_ok());
  EXPECT_EQ(other.receive(), 2);
  EXPECT_EQ(other.join(), 0);
}

TEST_F(IndexLock, AKeyedReadIsOneLockOneReadAndOneUnlock) {
  vurn_packet pk{};
  // Besides disarming failures, this restarts the call count, so the 3 calls below are the lock,
  // the read and the unlock.
  vurn::sys_fail_nth(0, 0);
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 1, false)));
  ASSERT_TRUE(vurn::datafio_unlock_idx().is_ok());
  EXPECT_EQ(vurn::sys_call_count(), 3);
  // Reading the track whose lock is held again only reads.
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 1, false)));
  // The count restarts while the lock is already held, which leaves just the read to be counted.
  vurn::sys_fail_nth(0, 0);
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 1, false)));
  EXPECT_EQ(vurn::sys_call_count(), 1);
  ASSERT_TRUE(vurn::datafio_unlock_idx().is_ok());
}

TEST_F(IndexLock, AWaitThatWouldDeadlockIsReported) {
  // This process holds the header lock; the other holds track 1's index and
  // waits for the header lock. Waiting for track 1 now would close the circle.
  vurn_packet pk{};
  ASSERT_TRUE(vurn::dctrl_hdr_lock(vurn_work.fcb[kChan].fd, true).is_ok());
  Child other([](Child::Link& link) {
    forget_inherited_lock();
    vurn_packet step{};
    link.send(vurn::ok_or_report(step, vurn::datafio_lock_idx(kChan, 1, false)) ? 1 : 0);
    // Blocks while the parent has the header lock, and answers 2 only after the parent gives it up
    // below.
    link.send(vurn::dctrl_hdr_lock(vurn_work.fcb[kChan].fd, true).is_ok() ? 2 : 0);
    (void)vurn::datafio_unlock_idx().is_ok();
  });
  ASSERT_EQ(other.receive(), 1);
  // Silence means that the child is now waiting for the header, which the next lock attempt needs
  // to complete the circle.
  ASSERT_FALSE(other.receive(300).has_value());
  EXPECT_FALSE(vurn::ok_or_report(pk, vurn::datafio_lock_idx(kChan, 1, false)));
  EXPECT_EQ(pk.pk_status, kPkHostError);
  EXPECT_EQ(pk.pk_code, EDEADLK);
  // A channel of -1 means that no index lock is recorded; the refused wait must not leave one
  // noted as held.
  EXPECT_EQ(vurn_work.data.index_lock.chan, -1);
  ASSERT_TRUE(vurn::dctrl_hdr_unlock(vurn_work.fcb[kChan].fd, false).is_ok());
  EXPECT_EQ(other.receive(), 2);
  EXPECT_EQ(other.join(), 0);
}

TEST_F(IndexLock, ReleasingInsideAProtectedFileKeepsTheProtectionWhole) {
  int lockref = 0;
  ASSERT_EQ(c_protfile(kChan, &lockref), 1) << status_text();
  vurn_packet pk{};
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 1, false)));
  ASSERT_TRUE(vurn::datafio_unlock_idx().is_ok());
  // Record locks do not nest: really unlocking track 1's index would cut a hole at bytes 8199 to
  // 8959 and end the first piece there. One range from byte 2 to 32767, the end of the fourth
  // track, shows that the protection is unbroken.
  EXPECT_EQ(lock_seen_from_outside(path_, 2, 0), (SeenLock{true, 'w', 2, 4 * 8192 - 2, ::getpid()}));
  ASSERT_EQ(c_unprot(-1, lockref), 1);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
}

TEST_F(IndexLock, FailedReadsLeaveNoTrackInTheBuffer) {
  struct Case {
    const char* name;
    std::uint16_t track;
    long fail_call;  // the host call that fails (0: none)
    int status;
    int code;
  };
  // With nothing locked beforehand, host call 1 is the lock and call 2 the read. The file has
  // tracks 0 to 3, so track 5 fails without an injected error, and its code of 0 leaves pk_code
  // unchecked.
  const Case cases[] = {
      {"track behind the end of the file", 5, 0, 4, 0},
      {"the read fails", 1, 2, kPkHostError, EIO},
      {"the lock fails", 1, 1, kPkHostError, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vurn_packet pk{};
    // A good read first makes this channel the buffer's owner; otherwise kNoOwner below would
    // prove nothing about the failed read.
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 0, false)));
    ASSERT_TRUE(vurn::datafio_unlock_idx().is_ok());
    vurn::sys_fail_nth(c.fail_call, EIO);
    EXPECT_FALSE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, c.track, false)));
    vurn::sys_fail_nth(0, 0);
    EXPECT_EQ(pk.pk_status, c.status);
    if (c.code != 0) {
      EXPECT_EQ(pk.pk_code, c.code);
    }
    EXPECT_EQ(vurn_work.data.owner, vurn::kNoOwner);
    // Unlocking must succeed even where the lock was never obtained.
    EXPECT_TRUE(vurn::datafio_unlock_idx().is_ok());
    EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
  }
}

TEST_F(IndexLock, WritesGoBackToTheTrackTheyWereReadFrom) {
  vurn_packet pk{};
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 2, false)));
  // Buffer positions equal offsets within the track, so an index write covers bytes 7 to 767 and
  // leaves out both the head and the data.
  auto buffer = vurn::track_buffer();
  buffer[7] = std::byte{0x05};        // entry 0 byte 0
  buffer[767] = std::byte{0xAA};      // last index byte
  buffer[768] = std::byte{0xBB};      // first data byte: not written back
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_write_idx()));
  EXPECT_EQ(hex_at(path_, 2 * 8192 + 5, 4), "00 00 05 00");
  EXPECT_EQ(hex_at(path_, 2 * 8192 + 766, 4), "00 aa 00 00");
  // Reading the whole track replaces the 0xBB that was never written, so the track write below
  // does not carry it into the file.
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_track(kChan, 2, false)));
  buffer[8191] = std::byte{0xCC};
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_write_track()));
  EXPECT_EQ(hex_at(path_, 2 * 8192 + 8190, 4), "00 cc 00 03");  // track 3 head untouched
  // The host taking no more bytes is a short write.
  vurn::sys_fail_nth(1, ENOSPC);
  EXPECT_FALSE(vurn::ok_or_report(pk, vurn::datafio_write_idx()));
  EXPECT_EQ(pk.pk_status, 4);
  ASSERT_TRUE(vurn::datafio_unlock_idx().is_ok());
}

TEST_F(IndexLock, FlushRestoresAMarkedHomeEntryAndReleasesTheLock) {
  // Entry 4 of track 1 was marked 0x80 while its record moved elsewhere.
  const std::uint64_t entry = 8192 + 7 + 4 * 12;
  ASSERT_TRUE(testsupport::poke_byte(path_, entry, 0x80));
  // The flush finds the marked byte through channel, track and entry, and puts saved[0] back there
  // while restore_pending is set.
  vurn::OverflowHome& home = vurn_work.data.overflow_home;
  home.chan = kChan;
  home.track = 1;
  home.entry = 4;
  home.saved[0] = std::byte{0x07};
  home.restore_pending = true;

  // A failing step is reported and the mark waits for the next try...
  vurn_packet pk{};
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(kChan, 3, true)));
  vurn::sys_fail_nth(3, EIO);  // unlock of track 3, lock of track 1, the read
  vurn::report_if_clear(pk, vurn::datafio_flush_idx());
  vurn::sys_fail_nth(0, 0);
  EXPECT_EQ(pk.pk_status, kPkHostError);
  // The flag may only drop once the byte is back in the file; clearing it on a failure would leave
  // the entry marked for good.
  EXPECT_TRUE(home.restore_pending);
  EXPECT_EQ(hex_at(path_, entry, 1), "80");
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);

  // ...which puts byte 0 back, keeping an error the command already had.
  pk = vurn_packet{};
  pk.pk_status = 2;
  // The restore itself succeeds here, so status 2 shows that the earlier error neither stops the
  // flush nor is overwritten by it.
  vurn::report_if_clear(pk, vurn::datafio_flush_idx());
  EXPECT_EQ(pk.pk_status, 2);
  EXPECT_FALSE(home.restore_pending);
  EXPECT_EQ(hex_at(path_, entry, 1), "07");
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
}

}  // namespace
