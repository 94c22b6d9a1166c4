// The record lock between processes: byte-range locks never conflict inside
// one process, so the other party is always a forked child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/element_builder.h"
#include "tests/support/lock_probe.h"
#include "tests/support/record_fixture.h"
#include "vurn/format/element_format.h"
#include "vurn/engine/vurn_work.h"

namespace {

using testsupport::Child;
using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using testsupport::lock_seen_from_outside;
using testsupport::SeenLock;
using vurn::vurn_work;

// Key 9, 4 index sectors (84 entries) and 28 data sectors; 4 tracks.
const KeyedSpec kData{KeyedFileKind::kData, 9, 4, 0, 4, false};
// One key-area track with a 512-byte data area, one overflow track.
const KeyedSpec kTiny{KeyedFileKind::kData, 9, 30, 0, 1, false, 1};

// The file is opened before the fork, so parent and child work on the same records. The child
// reports its results over the Link, and the parent must receive them in the order they were sent.
class RecordLock : public testsupport::RecordTest {
 protected:
  // File byte of record `rec`'s data (from its entry, in a file of E 12).
  // It reads the file through a descriptor of its own, and closing that
  // drops this process's locks on the file: call it while none is held.
  std::int64_t data_byte(int rec) const {
    const std::uint32_t per_track = report().per_track;
    // Record numbers run on from track to track: with 84 entries per track, record 90 is entry 6
    // of track 1.
    const std::uint32_t track = rec / per_track;
    const std::string entry = testsupport::hex_at(
        path_, vurn::track_offset(track) + vurn::index_entry_offset(rec % per_track, 12), 2);
    // The low five bits of the first entry byte give the sector within the track, and the second
    // byte gives the offset in that sector. Bytes 04 10 mean 4 * 256 + 16 = 1040 from the track's
    // start.
    const int sector = std::stoi(entry.substr(0, 2), nullptr, 16) & 31;
    const int byte = std::stoi(entry.substr(3, 2), nullptr, 16);
    return vurn::track_offset(track) + sector * 256 + byte;
  }
};

TEST_F(RecordLock, AnotherProcessSeesTheRecordBusyButCanReadIt) {
  open_keyed(kData);
  const int a = wrkey("A", "aaaa").rec;
  ASSERT_EQ(wrkey("B", "bbbb").result, 1);
  // Must stay ahead of the locking read, since data_byte would drop the lock that the probe below
  // looks for.
  const std::int64_t at = data_byte(a);
  ASSERT_EQ(rdkey("A", 0, kLock).result, 1);
  EXPECT_EQ(lock_seen_from_outside(path_, at, 4), (SeenLock{true, 'r', at, 4, ::getpid()}))
      << "a shared lock on exactly the record's bytes";
  Child other([&](Child::Link& link) {
    // A forked child gets a copy of the parent's memory but none of its fcntl locks, so lock state
    // copied from the parent must not count as the child's own.
    forget_inherited_locks();
    link.send(rdkey("A", 0, kLock | kNowait).status);
    link.send(rdrec(a, kLock | kNowait).status);
    const auto plain = rdkey("A");
    link.send(plain.result == 1 && plain.data == "aaaa" ? 1 : 0);
    link.send(rdkey("B", 0, kLock | kNowait).result);
  });
  EXPECT_EQ(other.receive(), 3) << "busy by key";
  EXPECT_EQ(other.receive(), 3) << "busy by number";
  EXPECT_EQ(other.receive(), 1) << "reading without LOCK never waits";
  EXPECT_EQ(other.receive(), 1) << "other records can be locked";
  EXPECT_EQ(other.join(), 0);
}

TEST_F(RecordLock, AWaitingReadReturnsAfterTheWrbackWithTheNewData) {
  open_keyed(kData);
  ASSERT_EQ(wrkey("A", "old data").result, 1);
  ASSERT_EQ(rdkey("A", 0, kLock).result, 1);
  Child other([&](Child::Link& link) {
    forget_inherited_locks();
    link.send(0);
    // Without kNowait this read blocks until the parent's lock goes. A failure is sent on as the
    // negated status, which cannot pass for the expected 1.
    const auto r = rdkey("A", 0, kLock);
    link.send(r.result == 1 && r.data == "NEW DATA" ? 1 : -r.status);
    link.send(vurn_work.rec_lock.held() ? 1 : 0);
  });
  ASSERT_EQ(other.receive(), 0);
  // The 0 received above shows that the child has reached its read, so silence for 300 ms means it
  // is waiting, not that it has yet to start.
  EXPECT_FALSE(other.receive(300).has_value()) << "the reader did not wait";
  // Writing back also gives up the lock, which is what lets the waiting child finish.
  ASSERT_EQ(wrback("NEW DATA").result, 1);
  EXPECT_EQ(other.receive(), 1);
  EXPECT_EQ(other.receive(), 1) << "the waiter holds the lock now";
  EXPECT_EQ(other.join(), 0);
}

TEST_F(RecordLock, AnotherProcessCanNeitherWriteNorDeleteAHeldRecord) {
  open_keyed(kData);
  const int a = wrkey("A", "mine").rec;
  ASSERT_EQ(rdrec(a, kLock).result, 1);
  Child other([&](Child::Link& link) {
    forget_inherited_locks();
    const auto w = wrrec(a, "theirs", "A");
    // Only status -2 passes the errcode through; another status is shifted by 1000, so busy would
    // arrive as 1003 and not be mistaken for code 88.
    link.send(w.status == -2 ? w.errcode : 1000 + w.status);
    link.send(del(a).status);
  });
  EXPECT_EQ(other.receive(), 88) << "writing an unlocked record";
  EXPECT_EQ(other.receive(), 3) << "deleting a held record is busy";
  EXPECT_EQ(other.join(), 0);
  EXPECT_EQ(rdrec(a).data, "mine");
  EXPECT_TRUE(report().sound()) << fault_text(report());
}

TEST_F(RecordLock, AnotherProcessHoldingARecordOfTheTrackStopsCompaction) {
  open_keyed(kTiny);
  const int a = wrkey("A", std::string(100, 'a')).rec;
  const int d = wrkey("D", std::string(100, 'd')).rec;
  const int b = wrkey("B", std::string(250, 'b')).rec;
  // The child keeps its lock by blocking in receive until the parent sends 0 at the end of the
  // test.
  Child holder([&](Child::Link& link) {
    forget_inherited_locks();
    link.send(rdrec(b, kLock).result);
    (void)link.receive();
  });
  ASSERT_EQ(holder.receive(), 1);
  ASSERT_EQ(del(a).result, 1);
  ASSERT_EQ(del(d).result, 1);
  // A, D and B fill 100 + 100 + 250 = 450 of the 512 data bytes. The 62 left behind B cannot take
  // these 150, so C needs either a packed track or the overflow area.
  const auto c = wrkey("C", std::string(150, 'c'));
  ASSERT_EQ(c.result, 1) << c.status;
  const auto report = this->report();
  EXPECT_TRUE(report.sound()) << fault_text(report);
  // Starts false so that a report without C fails the check as well.
  bool moved = false;
  for (const auto& r : report.records)
    if (r.key == "C") moved = r.moved;
  EXPECT_TRUE(moved) << "no compaction: the record went to the overflow area";
  EXPECT_EQ(rdkey("C").data, std::string(150, 'c'));
  holder.send(0);
  EXPECT_EQ(holder.join(), 0);
}

TEST_F(RecordLock, CompactionTakesThisProcesssLockAlongWithItsRecord) {
  open_keyed(kTiny);
  // B moves down by more than its length (compaction moves a record only to
  // bytes that no record holds).
  const int a = wrkey("A", std::string(130, 'a')).rec;
  const int d = wrkey("D", std::string(130, 'd')).rec;
  const int b = wrkey("B", std::string(250, 'b')).rec;
  // Read before the lock is taken, for the same reason as in the first test. A and D lie in front
  // of B, so B starts 130 + 130 = 260 bytes into the data area and ends at 510 of 512.
  const std::int64_t before = data_byte(b);
  ASSERT_EQ(rdrec(b, kLock).result, 1);
  ASSERT_EQ(del(a).result, 1);
  ASSERT_EQ(del(d).result, 1);
  ASSERT_EQ(wrkey("C", std::string(150, 'c')).result, 1);
  const std::int64_t after = before - 260;  // B packed to the data start
  EXPECT_EQ(vurn_work.rec_lock.position, static_cast<std::uint32_t>(after));
  // For fcntl, start 0 with length 0 covers the whole file, so the probe is not limited to the
  // place where the lock is expected.
  EXPECT_EQ(lock_seen_from_outside(path_, 0, 0), (SeenLock{true, 'r', after, 250, ::getpid()}))
      << "only the record's new bytes stay locked";
  Child other([&](Child::Link& link) {
    forget_inherited_locks();
    link.send(rdrec(b, kLock | kNowait).status);
  });
  EXPECT_EQ(other.receive(), 3);
  EXPECT_EQ(other.join(), 0);
  // Succeeds only if the lock's recorded position followed the record. The length stays 250, so
  // the new data fits the same bytes.
  ASSERT_EQ(wrback(std::string(250, 'B')).result, 1);
  EXPECT_EQ(rdrec(b).data, std::string(250, 'B'));
  // Safe to call data_byte again only now, because the write-back has ended the lock.
  EXPECT_EQ(data_byte(b), after);
  EXPECT_TRUE(report().sound()) << fault_text(report());
}

}  // namespace
