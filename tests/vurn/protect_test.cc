/*
 * Protects files, volumes and text file areas through the client calls and checks the outcome from
 * two sides: the channel and record-lock tables of this process, and the file locks that another
 * process sees. The second view is needed because a process is never shown its own locks as
 * conflicts. Child processes play the competitors and are kept in step by messages over their
 * link. Files are protected by channel, but channels on one file share a descriptor and thus its
 * protection, which is what the tests on closing and duplicating rely on.
 */
#include "vurn/chan/protect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/chan_fixture.h"
#include "tests/support/lock_probe.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_tables.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using testsupport::lock_seen_from_outside;
using testsupport::SeenLock;
using testsupport::status_text;
using vurn::LockKind;
using vurn::vurn_work;

// Data file: key 9, 3 index sectors (data from byte 768 of each track), 4
// tracks: protection is [2, 32768) plus a shared lock of [0, 2).
const KeyedSpec kData{KeyedFileKind::kData, 9, 3, 0, 4, false};
// From byte 2 to the end of the fourth track, 32766 bytes; what follows the tracks is left out.
constexpr std::int64_t kProtectedLength = 4 * 8192 - 2;
// A record in the data area of track 2.
constexpr std::int64_t kRecord = 2 * 8192 + 1000;
// The record covers bytes 17384 to 17423, which lie 1000 bytes into track 2 and so beyond its
// index sectors, which end at 768.
constexpr std::uint32_t kRecordLength = 40;

class Protection : public testsupport::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    path_ = make_keyed("file", kData);
    other_path_ = make_keyed("other", kData);
  }
  void TearDown() override {
    // A failure still armed by a test that stopped early would otherwise hit the lock calls of the
    // base class's own teardown.
    vurn::sys_fail_nth(0, 0);
    ChannelTest::TearDown();
  }

  // The record lock a locking read leaves: the shared lock of the record's
  // bytes (inside a protected range the protection already covers them) and
  // the context naming it.
  void hold_record(int chan, std::int64_t position, std::uint32_t length) {
    // Locks and table entry are set by hand here, and both must agree, since releasing goes by the
    // entry. Taking a shared lock inside a protected range would turn that part of the process's
    // exclusive lock into a shared one, so it is skipped there.
    const vurn::vurn_fcb& ch = vurn_work.fcb[chan];
    if (!ch.protected_flag) {
      ASSERT_TRUE(vurn::sys_lock_try(ch.fd, LockKind::kRead, position, length));
    }
    vurn::rec_lock_ctx& rec = vurn_work.rec_lock;
    rec.chan = static_cast<std::uint16_t>(chan);
    rec.position = static_cast<std::uint32_t>(position);
    rec.length = length;
    // Position 17384 / 8192 gives track 2.
    rec.home_track = static_cast<std::uint16_t>(position / 8192);
    rec.home_entry = 1;
    rec.fd = ch.fd;
  }

  static int anylocks() {
    // The start value is neither a channel nor the -1 for "no locks", so a result that was never
    // filled in shows up.
    int chan = -99;
    EXPECT_EQ(cif_anylocks(&chan), 1);
    return chan;
  }

  SeenLock mine(char kind, std::int64_t start, std::int64_t length) const {
    return {true, kind, start, length, ::getpid()};
  }

  std::string path_;
  std::string other_path_;
};

// Another process holding a lock of its own on `path` until told to go.
Child holder(const std::string& path, LockKind kind, std::int64_t start, std::int64_t length) {
  // The closure takes copies, as the child works on its own. Callers must receive the 1 before
  // testing, or the lock may not be there yet; sending anything lets the child end, and its locks
  // end with it.
  return Child([=](Child::Link& link) {
    const int fd = ::open(path.c_str(), O_RDWR);
    link.send(fd >= 0 && vurn::sys_lock_try(fd, kind, start, length) ? 1 : 0);
    (void)link.receive();
  });
}

TEST_F(Protection, ShowsToOtherProcessesAndRefusesASecondProtector) {
  ASSERT_EQ(c_opdata(3, "FILE"), 1);
  int lockref = 0;
  ASSERT_EQ(c_protfile(3, &lockref), 1) << status_text();
  // A file's reference is 256 plus the channel: 256 + 3.
  EXPECT_EQ(lockref, 259);
  EXPECT_EQ(c_lockref, 259);
  EXPECT_EQ(vurn_work.fcb[3].protected_flag, 1);
  // Length 0 asks about everything from byte 2 to the end of the file, so the answer shows the
  // full extent of the lock.
  EXPECT_EQ(lock_seen_from_outside(path_, 2, 0), mine('w', 2, kProtectedLength));
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 2), mine('r', 0, 2));
  EXPECT_FALSE(lock_seen_from_outside(path_, 4 * 8192, 20).found);  // the control area stays open

  // A second process, logged on by itself, protecting the same file.
  Child other([](Child::Link& link) {
    // This value survives only if the child could not log on or open the file, which keeps a setup
    // failure apart from any status of the protection.
    int result = -100;
    if (c_init(1) == 1 && c_opdata(5, "FILE") == 1) {
      c_protfile(5, nullptr);
      result = c_status;
    }
    c_finish();
    link.send(result);
  });
  EXPECT_EQ(other.receive(), 1);
  EXPECT_EQ(other.join(), 0);

  ASSERT_EQ(c_unprot(-1, lockref), 1) << status_text();
  EXPECT_EQ(vurn_work.fcb[3].protected_flag, 0);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
}

TEST_F(Protection, ARefusalSaysWhatHoldsTheFileAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    LockKind kind;
    std::int64_t start, length;
    int status;
  };
  // The status depends on where the foreign lock lies: 1 for the exact range of a protector, 2 for
  // a lock in the data area, 8 for one that touches the header or index sectors. On track 3,
  // offset 768 is data and gives 2, while offset 256 is index and gives 8. The index lock runs
  // from 7 to 767 of track 1.
  const Case cases[] = {
      {"another protector", LockKind::kWrite, 2, kProtectedLength, 1},
      {"an exclusive lock of the whole file", LockKind::kWrite, 0, 0, 8},
      {"an index lock", LockKind::kWrite, 8192 + 7, 761, 8},
      {"an exclusive header lock", LockKind::kWrite, 0, 2, 8},
      {"a record lock", LockKind::kRead, kRecord, kRecordLength, 2},
      {"a sector lock in the data area", LockKind::kWrite, 3 * 8192 + 768, 512, 2},
      {"a sector lock in the index sectors", LockKind::kWrite, 3 * 8192 + 256, 256, 8},
  };
  ASSERT_EQ(c_opdata(3, "FILE"), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Child other = holder(path_, c.kind, c.start, c.length);
      ASSERT_EQ(other.receive(), 1);
      EXPECT_EQ(c_protfile(3, nullptr), 0);
      EXPECT_EQ(c_status, c.status);
      EXPECT_EQ(vurn_work.fcb[3].protected_flag, 0);
      other.send(0);
      EXPECT_EQ(other.join(), 0);
    }
    // The other process has ended, so any lock found now would be a part of the refused protection
    // that was not given back.
    EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
  }
}

TEST_F(Protection, UnprotectingKeepsTheRecordLockHeldInTheFile) {
  ASSERT_EQ(c_opdata(3, "FILE"), 1);
  ASSERT_EQ(c_protfile(3, nullptr), 1);
  hold_record(3, kRecord, kRecordLength);
  // The record's bytes must go from exclusive to shared without being free in between, or another
  // process could lock them.
  ASSERT_EQ(c_unprot(-1, 259), 1) << status_text();
  // Only the record is still locked, shared: others may read it but not lock
  // it, and may lock any other record.
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), mine('r', kRecord, kRecordLength));
  EXPECT_EQ(anylocks(), 3);
  ASSERT_EQ(c_unlock(), 1);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
  EXPECT_EQ(anylocks(), -1);
}

TEST_F(Protection, ClosingOneChannelKeepsTheLocksOfAnotherOnTheSameFile) {
  ASSERT_EQ(c_opdata(3, "FILE"), 1);
  ASSERT_EQ(c_opdata(4, "FILE"), 1);
  ASSERT_EQ(c_protfile(4, nullptr), 1);
  EXPECT_EQ(vurn_work.fcb[3].protected_flag, 1);  // one descriptor, one protection
  // Closing any descriptor of a file drops all locks the process has on it, so while channel 4 is
  // open this close may only give up the channel.
  ASSERT_EQ(c_close(3), 1);
  EXPECT_EQ(lock_seen_from_outside(path_, 2, 0), mine('w', 2, kProtectedLength));
  EXPECT_EQ(anylocks(), 4);

  // A record lock survives the close of another channel as well.
  ASSERT_EQ(c_unprot(-1, 260), 1);
  ASSERT_EQ(c_opdata(3, "FILE"), 1);
  hold_record(4, kRecord, kRecordLength);
  ASSERT_EQ(c_close(3), 1);
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), mine('r', kRecord, kRecordLength));

  // The last channel takes its record lock along.
  ASSERT_EQ(c_close(4), 1);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
  EXPECT_FALSE(vurn_work.rec_lock.held());
  EXPECT_EQ(anylocks(), -1);
}

TEST_F(Protection, TheLastChannelEndsTheProtectionWhileALibrarySlotKeepsTheDescriptor) {
  ASSERT_EQ(c_opdata(3, "FILE"), 1);
  // The number is kept so that the descriptor can still be examined after its channel is closed.
  const int fd = vurn_work.fcb[3].fd;
  ASSERT_EQ(c_protfile(3, nullptr), 1);
  // With this second reference c_close leaves the descriptor open, so no closing drops the locks
  // and the protection has to be released explicitly.
  vurn::fd_ref_inc(fd);  // as an open-library slot on the same file counts
  ASSERT_EQ(c_close(3), 1);
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
  // The count is back at 0, and closing the descriptor is then up to the caller.
  EXPECT_EQ(vurn::fd_ref_dec(fd), 0);
  ::close(fd);
}

TEST_F(Protection, CleanupReleasesExactlyWhatThisProcessHolds) {
  make_volume(1, "data");
  fs::create_directory(sandbox_.data() + "/0.device/%sysvol/books.tfa");
  const int sysvol = c_vol;
  ASSERT_EQ(c_opvol(1, "DATA"), 1);
  const int data_vol = c_vol;
  // Opening DATA moved c_vol to that volume, and c_opdata takes no volume argument, so the first
  // volume is made current again before the files are opened.
  c_vol = sysvol;
  ASSERT_EQ(cif_opentfa(sysvol, "BOOKS"), 1) << status_text();
  const int tfa = c_tfa;
  ASSERT_EQ(c_opdata(3, "FILE"), 1);
  ASSERT_EQ(c_opdata(6, "OTHER"), 1);

  int ref = 0;
  ASSERT_EQ(c_protdir(0, data_vol, &ref), 1) << status_text();
  // References fall into ranges by kind: a volume uses its own number, a text file area 128 plus
  // its number and a file 256 plus its channel.
  EXPECT_EQ(ref, data_vol);
  ASSERT_EQ(c_protdir(1, tfa, &ref), 1) << status_text();
  EXPECT_EQ(ref, 128 + tfa);
  ASSERT_EQ(c_protfile(6, nullptr), 1);
  hold_record(3, kRecord, kRecordLength);
  EXPECT_EQ(anylocks(), 3);

  // Another process's lock in the same file is none of cleanup's business.
  Child other = holder(path_, LockKind::kRead, kRecord + 100, 10);
  ASSERT_EQ(other.receive(), 1);

  ASSERT_EQ(c_cleanup(), 1) << status_text();
  EXPECT_EQ(anylocks(), -1);
  EXPECT_FALSE(lock_seen_from_outside(other_path_, 0, 0).found);
  const SeenLock left = lock_seen_from_outside(path_, 0, 0);
  EXPECT_TRUE(left.found);
  EXPECT_NE(left.pid, ::getpid());
  int protector = 0;
  // Both outputs start with values the call must overwrite, so an answer that was never written
  // cannot pass; the flag is set again before the second query.
  bool mine = true;
  EXPECT_TRUE(vurn::volume_protector(data_vol, protector, mine).is_ok());
  EXPECT_FALSE(mine);
  EXPECT_EQ(protector, -1);
  mine = true;
  EXPECT_TRUE(vurn::tfa_protector(tfa, protector, mine).is_ok());
  EXPECT_FALSE(mine);
  EXPECT_EQ(protector, -1);
  other.send(0);
  EXPECT_EQ(other.join(), 0);
}

TEST_F(Protection, AnylocksNamesTheRecordLockFirstThenTheLowestProtectedChannel) {
  ASSERT_EQ(c_opdata(2, "FILE"), 1);
  ASSERT_EQ(c_opdata(5, "OTHER"), 1);
  ASSERT_EQ(c_dupchan(2, 9), 1);
  EXPECT_EQ(anylocks(), -1);
  ASSERT_EQ(c_protfile(9, nullptr), 1);  // protects the descriptor of 2 and 9
  // Channel 2 is named although 9 was protected: both share the descriptor, and the lowest channel
  // wins.
  EXPECT_EQ(anylocks(), 2);
  hold_record(5, kRecord, kRecordLength);
  EXPECT_EQ(anylocks(), 5);
  ASSERT_EQ(c_unlock(), 1);
  EXPECT_EQ(anylocks(), 2);
}

TEST_F(Protection, ArgumentsAreCheckedBeforeAnythingChanges) {
  ASSERT_EQ(c_opdata(3, "FILE"), 1);
  ASSERT_EQ(cif_dopdev(4, 0), 1);
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so each row carries its
    // arguments as constants. Reference 288 is 256 + 32, one past the last channel.
    int (*call)();
    int status, errcode;
  };
  const Case cases[] = {
      {"protfile channel 32", [] { return c_protfile(32, nullptr); }, -2, VE_FILE_RANGE},
      {"protfile of a closed channel", [] { return c_protfile(7, nullptr); }, 63, 0},
      {"protfile of a device channel", [] { return c_protfile(4, nullptr); }, 63, 0},
      {"protdir option 2", [] { return c_protdir(2, 1, nullptr); }, -2, VE_NOT_PERMITTED},
      {"protdir of a volume not open", [] { return c_protdir(0, 77, nullptr); }, 63, 0},
      {"unprot reference 288", [] { return c_unprot(-1, 288); }, -2, VE_LOCKREF_RANGE},
      {"unprot reference -1", [] { return c_unprot(-1, -1); }, -2, VE_LOCKREF_RANGE},
      {"unprot option 3", [] { return c_unprot(3, 259); }, -2, VE_BAD_OPTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(c_status, c.status);
    // The error code is compared only for status -2; the 0 in the other rows is a filler.
    if (c.status == -2) {
      EXPECT_EQ(c_errcode, c.errcode);
    }
    EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
  }
  // Unprotecting what is not protected changes nothing and is no error; a
  // record lock of the unprotected file stays.
  hold_record(3, kRecord, kRecordLength);
  EXPECT_EQ(c_unprot(-1, 259), 1);
  // 270 is 256 + 14, a channel in range that was never opened, so the reference is valid but has
  // nothing to release.
  EXPECT_EQ(c_unprot(-1, 270), 1);  // a closed channel
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), mine('r', kRecord, kRecordLength));
}

TEST_F(Protection, AFailedReleaseIsReportedAndTheLockStaysRecorded) {
  ASSERT_EQ(c_opdata(3, "FILE"), 1);
  ASSERT_EQ(c_opdata(6, "OTHER"), 1);
  ASSERT_EQ(c_protfile(6, nullptr), 1);
  hold_record(3, kRecord, kRecordLength);

  // Makes the next lock call fail with ENOLCK. The record entry may be cleared only after a
  // successful release, or the lock would stay in the file with nothing left to name it.
  vurn::sys_fail_nth(1, ENOLCK);
  EXPECT_EQ(c_unlock(), 0);
  EXPECT_EQ(c_status, -1);
  EXPECT_EQ(c_errcode, ENOLCK);
  EXPECT_EQ(anylocks(), 3);

  // Cleanup gives up everything else first, then reports the record lock it
  // could not release; a second cleanup finishes the job.
  vurn::sys_fail_nth(1, ENOLCK);
  EXPECT_EQ(c_cleanup(), 0);
  // Disarmed before the checks, so that no later lock call can meet the failure.
  vurn::sys_fail_nth(0, 0);
  EXPECT_EQ(c_status, -1);
  EXPECT_EQ(c_errcode, ENOLCK);
  EXPECT_FALSE(lock_seen_from_outside(other_path_, 0, 0).found);
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), mine('r', kRecord, kRecordLength));
  EXPECT_EQ(c_cleanup(), 1);
  EXPECT_FALSE(lock_seen_from_outside(path_, 0, 0).found);
  EXPECT_EQ(anylocks(), -1);
}

}  // namespace
