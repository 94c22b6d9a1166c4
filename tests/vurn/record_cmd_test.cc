/*
 * Runs the client calls on keyed files and checks three views of the outcome: the values the calls
 * return, the raw index bytes on disk, and a report made from the whole file. Each test first
 * opens a new file of a chosen shape through the fixture, then writes, locks, rewrites or deletes
 * records in it. The small data area of kTiny lets two or three records fill a track, so
 * compaction and moves to the overflow track can be forced with known sizes. Overwriting a record
 * takes a locking read first, and a successful write gives that lock back, so tests that rewrite
 * twice lock twice.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/element_builder.h"
#include "tests/support/record_fixture.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/element_format.h"
#include "vurn/keyed/name_hash.h"
#include "vurn/host/sys_io.h"

namespace {

using testsupport::hex_at;
using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using testsupport::RecordTest;

// Key 9 (E 12), one index sector: 20 entries per track, 4 tracks.
const KeyedSpec kSmall{KeyedFileKind::kData, 9, 1, 0, 4, false};
// Key 9, 30 index sectors: 639 entries per track but a data area of 512
// bytes, one key-area track and one overflow track.
const KeyedSpec kTiny{KeyedFileKind::kData, 9, 30, 0, 1, false, 1};
// Numbers run on across tracks: entry k of track t is 639 * t + k, so the overflow track starts at
// number 639.
constexpr std::uint32_t kTinyEntries = 639;

// File byte of entry k of track t, with entries of 12 bytes.
std::uint64_t entry_byte(std::uint32_t track, std::uint32_t entry) {
  return vurn::track_offset(track) + vurn::index_entry_offset(entry, 12);
}

TEST_F(RecordTest, WrittenByKeyReadsBackByKeyAndByNumber) {
  open_keyed(kSmall);
  const auto w = wrkey("ALPHA", "first record");
  ASSERT_EQ(w.result, 1) << w.status << " " << w.errcode;
  const int home = vurn::name_hash("ALPHA", 9, 4);
  // Entry 0 of track 0 is not given to a record, so the first key with home track 0 gets number 1,
  // while home track 2 would give 2 * 20 + 0 = 40.
  EXPECT_EQ(w.rec, home * 20 + (home == 0 ? 1 : 0));
  const auto r = rdkey("ALPHA");
  ASSERT_EQ(r.result, 1) << r.status;
  EXPECT_EQ(r.data, "first record");
  EXPECT_EQ(r.key, "ALPHA");
  // The key length reported is that of the file's key field, not the 5 characters of "ALPHA".
  EXPECT_EQ(c_keyln, 9);
  EXPECT_EQ(r.rec, w.rec);
  const auto n = rdrec(w.rec);
  ASSERT_EQ(n.result, 1);
  EXPECT_EQ(n.data, "first record");
  EXPECT_EQ(n.key, "ALPHA");
  // The this-> is needed because the new variable's name already hides the method of the same name
  // inside its own initialiser.
  const auto report = this->report();
  EXPECT_TRUE(report.sound()) << fault_text(report);
  ASSERT_EQ(report.records.size(), 1u);
  EXPECT_EQ(report.records[0].key, "ALPHA");
}

TEST_F(RecordTest, LengthZeroWritesAWhole256ByteRecord) {
  open_keyed(kSmall);
  const auto w = wrkey("FULL", std::string(300, 'x'), 0, 0);
  ASSERT_EQ(w.result, 1);
  // The third entry byte is the length. 256 does not fit in one byte and is stored as 00; the last
  // 44 of the 300 characters are not written.
  EXPECT_EQ(hex_at(path_, entry_byte(w.rec / 20, w.rec % 20) + 2, 1), "00");
  const auto r = rdrec(w.rec);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(c_strl, 256);
  EXPECT_EQ(r.data, std::string(256, 'x'));
}

TEST_F(RecordTest, ASecondLockIsRefusedAndTheFirstStays) {
  open_keyed(kSmall);
  const int a = wrkey("A", "aaaa").rec;
  ASSERT_EQ(wrkey("B", "bbbb").result, 1);
  ASSERT_EQ(rdkey("A", 0, kLock).result, 1);
  const auto second = rdkey("B", 0, kLock);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.status, -2);
  EXPECT_EQ(second.errcode, 86);
  // Starts at a value that is neither of the expected answers, so the check below proves the call
  // stored the channel.
  int chan = -2;
  ASSERT_EQ(cif_anylocks(&chan), 1);
  EXPECT_EQ(chan, kChan);
  EXPECT_EQ(wrrec(a, "AAAA", "A").result, 1) << "the first lock still allows the rewrite";
}

// A refused write must leave both the data and the lock state alone. The lock covers one write
// only: after the successful one, anylocks reports -1 for no channel, and a further write gets the
// same error 88 as a write that never had a lock.
TEST_F(RecordTest, WritingOverARecordNeedsItsLockAndGivesTheLockBack) {
  open_keyed(kSmall);
  const int a = wrkey("A", "old").rec;
  const auto refused = wrrec(a, "new", "A");
  EXPECT_EQ(refused.status, -2);
  EXPECT_EQ(refused.errcode, 88);
  EXPECT_EQ(rdrec(a).data, "old");
  ASSERT_EQ(rdrec(a, kLock).result, 1);
  ASSERT_EQ(wrrec(a, "newer", "A").result, 1);
  int chan = 0;
  ASSERT_EQ(cif_anylocks(&chan), 1);
  EXPECT_EQ(chan, -1);
  EXPECT_EQ(rdrec(a).data, "newer");
  EXPECT_EQ(wrrec(a, "again", "A").errcode, 88) << "the lock went with the write";
}

TEST_F(RecordTest, WrbackWritesExactlyTheLockedLength) {
  open_keyed(kSmall);
  const int a = wrkey("A", "0123456789").rec;
  const int b = wrkey("B", "neighbour").rec;
  ASSERT_EQ(wrback("x").status, 1) << "no lock held";
  ASSERT_EQ(rdkey("A", 0, kLock).result, 1);
  // Twenty characters are offered but the locked record is 10 long, so only "abcdefghij" may be
  // taken; the rest must not reach any other record.
  ASSERT_EQ(wrback("abcdefghijKLMNOPQRST").result, 1);
  EXPECT_EQ(rdrec(a).data, "abcdefghij");
  EXPECT_EQ(rdrec(b).data, "neighbour");
  int chan = 0;
  ASSERT_EQ(cif_anylocks(&chan), 1);
  EXPECT_EQ(chan, -1);
  EXPECT_EQ(wrback("x").status, 1);
}

TEST_F(RecordTest, DeletingALockedRecordReleasesTheLock) {
  open_keyed(kSmall);
  const int a = wrkey("A", "aaaa").rec;
  ASSERT_EQ(rdrec(a, kLock).result, 1);
  ASSERT_EQ(del(a).result, 1);
  int chan = 0;
  ASSERT_EQ(cif_anylocks(&chan), 1);
  EXPECT_EQ(chan, -1);
  // The braced list makes all three calls, left to right, before the first check runs, so the
  // status has to be kept in each returned value.
  for (const auto& gone : {rdrec(a), rdkey("A"), del(a)}) {
    EXPECT_EQ(gone.result, 0);
    EXPECT_EQ(gone.status, 0) << "not found reaches the caller as status 0";
  }
  EXPECT_EQ(wrkey("A", "back").rec, a) << "the deleted entry is free again";
}

// Head byte 4: track 0 carries the key length beside the gap flag.
std::string key_byte(std::uint32_t track, bool gap) {
  // Track 0 gives "09" without a gap and "49" with one; the other tracks give "00" and "40".
  const int value = (track == 0 ? 9 : 0) | (gap ? 0x40 : 0);
  char text[4];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

// The 60-byte rewrite reuses the old place and changes only the length in the entry, which leaves
// 40 unused bytes and sets the gap flag. The free position stays at 256 + 100 = 356, so the
// 120-byte rewrite, longer than the current 60, goes there: sector 1, byte 100 (hex 64).
TEST_F(RecordTest, ShorterRewriteStaysLongerOneMovesToTheFreePosition) {
  open_keyed(kSmall);
  const int a = wrkey("A", std::string(100, 'a')).rec;
  const std::uint32_t t = a / 20;
  const std::uint64_t entry = entry_byte(t, a % 20);
  EXPECT_EQ(hex_at(path_, entry, 3), "01 00 64") << "sector 1, byte 0, 100 bytes";
  EXPECT_EQ(hex_at(path_, vurn::track_offset(t) + 4, 1), key_byte(t, false));

  ASSERT_EQ(rdrec(a, kLock).result, 1);
  ASSERT_EQ(wrrec(a, std::string(60, 'b'), "A").result, 1);
  EXPECT_EQ(hex_at(path_, entry, 3), "01 00 3c") << "same place";
  EXPECT_EQ(hex_at(path_, vurn::track_offset(t) + 4, 1), key_byte(t, true));

  ASSERT_EQ(rdrec(a, kLock).result, 1);
  ASSERT_EQ(wrrec(a, std::string(120, 'c'), "A").result, 1);
  EXPECT_EQ(hex_at(path_, entry, 3), "01 64 78") << "behind the old 100 bytes";
  // The free position is stored low byte first, 476 = hex 01dc, unlike the entry above, where the
  // sector comes before the byte within it.
  EXPECT_EQ(hex_at(path_, vurn::track_offset(t), 2), "dc 01") << "free position 256 + 220";
  EXPECT_EQ(rdrec(a).data, std::string(120, 'c'));
  EXPECT_TRUE(report().sound()) << fault_text(report());
}

TEST_F(RecordTest, AFullTrackWithDeletedRecordsIsCompactedForANewOne) {
  open_keyed(kTiny);
  // B moves down by more than its length: compaction moves a record only
  // to bytes no record holds until its entry points there.
  const int a = wrkey("A", std::string(130, 'a')).rec;
  const int d = wrkey("D", std::string(130, 'd')).rec;
  const int b = wrkey("B", std::string(250, 'b')).rec;
  // The hex checks below rely on these numbers. The records take 130 + 130 + 250 = 510 of the 512
  // data bytes, so only 2 are left.
  ASSERT_TRUE(a == 1 && d == 2 && b == 3) << a << " " << d << " " << b;
  ASSERT_EQ(del(a).result, 1);
  ASSERT_EQ(del(d).result, 1);
  // 150 bytes fit only once the two deleted records are given back.
  const auto c = wrkey("C", std::string(150, 'c'));
  ASSERT_EQ(c.result, 1);
  EXPECT_EQ(c.rec, a) << "first free entry of the home track";
  // Compaction also turns the entry of a deleted record back into an empty one. The entry of A
  // does not show this because C has taken it.
  EXPECT_EQ(hex_at(path_, entry_byte(0, d), 3), "ff ff ff");
  EXPECT_EQ(rdrec(b).data, std::string(250, 'b'));
  EXPECT_EQ(rdrec(c.rec).data, std::string(150, 'c'));
  const auto report = this->report();
  EXPECT_TRUE(report.sound()) << fault_text(report);
  // An overflow track is available, so C could have gone there; this shows that room in the home
  // track is won back first.
  for (const auto& r : report.records) EXPECT_FALSE(r.moved) << r.key << " stayed in its track";
  EXPECT_EQ(hex_at(path_, 0, 2), "90 1f") << "free position 7680 + 400";
  EXPECT_EQ(hex_at(path_, 4, 1), "09") << "compaction cleared the gap flag";
}

// A and B take 350 of 512 bytes, which leaves 162. The new 256 bytes would fit beside B only if
// A's old 100 bytes were given up first (250 + 256 = 506), so the record goes to the overflow
// track and its home entry becomes a pointer to it.
TEST_F(RecordTest, ARecordTooLongForItsTrackMovesAndKeepsItsNumber) {
  open_keyed(kTiny);
  const int a = wrkey("A", std::string(100, 'a')).rec;
  ASSERT_EQ(wrkey("B", std::string(250, 'b')).result, 1);
  ASSERT_EQ(rdkey("A", 0, kLock).result, 1);
  ASSERT_EQ(wrrec(a, std::string(256, 'A'), "A").result, 1);
  // Home entry: state 01 with the overflow entry's number; that entry, in
  // the overflow track, state 10.
  const std::uint32_t target = kTinyEntries;  // entry 0 of track 1
  // The top two bits, 01, mark a pointer, and the other two bytes hold 639 (hex 027f), high byte
  // first.
  EXPECT_EQ(hex_at(path_, entry_byte(0, a), 3), "40 02 7f");
  // Hex 9e is state 10 in the top bits plus sector 30 (hex 1e), where the data area starts at byte
  // 30 * 256 = 7680.
  EXPECT_EQ(hex_at(path_, entry_byte(1, 0), 1), "9e") << "overflow entry at sector 30";
  EXPECT_EQ(rdrec(a).data, std::string(256, 'A'));
  const auto byKey = rdkey("A");
  EXPECT_EQ(byKey.data, std::string(256, 'A'));
  EXPECT_EQ(byKey.rec, a) << "the number reported is the home's";
  EXPECT_EQ(rdrec(static_cast<int>(target)).status, 1) << "an overflow entry has no number";

  // A shorter rewrite stays in the overflow entry; ending behind the track's
  // first 4 KiB, it moves to the entry's track's free position (sector 31)
  // rather than over its own bytes, which one write would change with the
  // entry only within the first page.
  ASSERT_EQ(rdkey("A", 0, kLock).result, 1);
  ASSERT_EQ(wrrec(a, std::string(30, 'z'), "A").result, 1);
  // The data moved within track 1 but kept its entry there, so the pointer in the home entry does
  // not change.
  EXPECT_EQ(hex_at(path_, entry_byte(0, a), 3), "40 02 7f");
  EXPECT_EQ(rdkey("A").data, std::string(30, 'z'));
  EXPECT_TRUE(report().sound()) << fault_text(report());

  ASSERT_EQ(del(a).result, 1);
  EXPECT_EQ(hex_at(path_, entry_byte(0, a), 3), "ff ff ff") << "home reclaimed";
  // State bits 11 mark the deletion, while the low bits still hold sector 31, where the shorter
  // rewrite put the data. The entry is therefore not yet an empty "ff ff ff" like the home entry.
  EXPECT_EQ(hex_at(path_, entry_byte(1, 0), 1), "df") << "overflow entry deleted";
  const auto report = this->report();
  EXPECT_TRUE(report.sound()) << fault_text(report);
  EXPECT_EQ(report.orphans, 0u);
  EXPECT_EQ(report.records.size(), 1u);
}

// Repeats one move from the same file image with the first, second, third and later host call
// failing, until the command succeeds. Two records of 200 bytes leave 112 free, so 256 bytes have
// to go to the overflow track. After each failure A must hold its old or its new value in full,
// and B must be untouched.
TEST_F(RecordTest, EveryFailingCallDuringAMoveLeavesTheRecordsWhole) {
  open_keyed(kTiny);
  const int a = wrkey("A", std::string(200, 'a')).rec;
  const int b = wrkey("B", std::string(200, 'b')).rec;
  const std::string image = testsupport::read_file(path_);
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    ASSERT_LT(n, 100);
    ASSERT_TRUE(testsupport::write_file(path_, image));  // no lock held here
    ASSERT_EQ(rdrec(a, kLock).result, 1);
    // Armed only after the locking read, so the count starts with the calls of the rewrite itself.
    // It is disarmed straight afterwards, or the unlock and the checks could hit the failure.
    vurn::sys_fail_nth(n, EIO);
    const auto w = wrrec(a, std::string(256, 'A'), "A");  // moves to the overflow track
    vurn::sys_fail_nth(0, 0);
    (void)cif_unlock();
    const auto report = this->report();
    bool marked = false;
    for (const std::string& fault : report.faults) {
      marked = fault.find("left marked") != std::string::npos;
      EXPECT_TRUE(marked) << fault << " (only a failed restore may leave a mark)";
    }
    EXPECT_EQ(rdrec(b).data, std::string(200, 'b'));
    // A is not read while its entry may still be marked; its value is checked only in the runs
    // that left no mark.
    if (!marked) {
      const std::string now = rdrec(a).data;
      EXPECT_TRUE(now == std::string(200, 'a') || now == std::string(256, 'A')) << now;
    }
    if (w.result == 1) {
      EXPECT_TRUE(report.sound());
      EXPECT_EQ(rdrec(a).data, std::string(256, 'A'));
      break;
    }
  }
}

// Passing an empty key with a record number reads the next record after that number, so feeding
// each result back in walks the file from 0. K4 must appear once, under its home number 4,
// although its data lies in track 1. Five records of 90 bytes, less the deleted one, leave 360 in
// use, and 250 more do not fit in 512.
TEST_F(RecordTest, ReadingInOrderReturnsEveryRecordOnceThenStatus2) {
  open_keyed(kTiny);
  for (const char* key : {"K1", "K2", "K3", "K4", "K5"})
    ASSERT_EQ(wrkey(key, std::string(90, key[1])).result, 1);
  ASSERT_EQ(del(2).result, 1);
  ASSERT_EQ(rdrec(4, kLock).result, 1);
  ASSERT_EQ(wrrec(4, std::string(250, 'L'), "K4").result, 1);  // moves to track 1
  const auto expected = report().records;
  ASSERT_EQ(expected.size(), 4u);
  std::vector<testsupport::KeyedRecord> walked;
  int rec = 0;
  for (;;) {
    const auto r = rdkey("", rec);
    if (r.result != 1) {
      EXPECT_EQ(r.status, 2) << "the end of the file";
      break;
    }
    // The walk cannot tell whether a record has moved, so that field is filled with false and left
    // out of the comparison.
    walked.push_back({static_cast<std::uint32_t>(r.rec), r.key, r.data, false});
    rec = r.rec;
    ASSERT_LT(walked.size(), 10u);
  }
  ASSERT_EQ(walked.size(), expected.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].number, expected[i].number);
    EXPECT_EQ(walked[i].key, expected[i].key);
    EXPECT_EQ(walked[i].data, expected[i].data);
  }
}

TEST_F(RecordTest, ArgumentAndPositionFaults) {
  open_keyed(kTiny);
  ASSERT_EQ(wrkey("A", std::string(200, 'a')).result, 1);
  ASSERT_EQ(wrkey("B", std::string(200, 'b')).result, 1);
  ASSERT_EQ(rdrec(1, kLock).result, 1);
  ASSERT_EQ(wrrec(1, std::string(256, 'x'), "A").result, 1);  // data in overflow entry 639
  ASSERT_TRUE(testsupport::write_sector_file(sysvol_path("work", ".tmp"), 2));
  ASSERT_EQ(c_openwork(9, 6, "WORK"), 1) << testsupport::status_text();
  char buf[300] = {};
  struct Case {
    const char* name;
    std::function<int()> call;
    int status, errcode;
  };
  // Every call here must return 0, and the status tells the cases apart. With the overflow entry
  // 639 in use, the used part ends at 640: that number still gives status 0, and 641 gives 4.
  // Number 5000 lies outside the whole file of 2 * 639 = 1278 entries.
  const Case cases[] = {
      {"channel 32", [&] { return cif_rdrec(0, 32, 1, buf); }, -2, 20},
      {"closed channel", [&] { return cif_rdkey(0, 5, 0, "A", buf); }, -2, 30},
      {"length 257", [&] { return cif_wrkey(0, kChan, 0, "B", 257, buf); }, -2, 38},
      {"negative length", [&] { return cif_wrrec(0, kChan, 5, "B", -1, buf); }, -2, 38},
      {"overflow entry by number", [&] { return cif_rdrec(0, kChan, 639, buf); }, 1, 0},
      {"empty entry", [&] { return cif_rdrec(0, kChan, 5, buf); }, 0, 0},
      {"entry 0 of track 0", [&] { return cif_rdrec(0, kChan, 0, buf); }, 0, 0},
      {"end of the used part", [&] { return cif_rdrec(0, kChan, 640, buf); }, 0, 0},
      {"beyond the used part", [&] { return cif_rdrec(0, kChan, 641, buf); }, 4, 0},
      {"beyond the file", [&] { return cif_rdrec(0, kChan, 5000, buf); }, 4, 0},
      {"delete beyond the file", [&] { return cif_delete(0, kChan, 5000); }, 4, 0},
      {"work file", [&] { return cif_rdrec(0, 9, 1, buf); }, -2, 7},
      {"wrback without a lock", [&] { return cif_wrback(buf); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each call, so a nonzero code can only come from the call being checked.
    c_errcode = 0;
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(c_status, c.status);
    EXPECT_EQ(c_errcode, c.errcode);
  }
  EXPECT_TRUE(report().sound()) << fault_text(report());
}

TEST_F(RecordTest, DirectoryRecordsHaveTheirFixedLength) {
  open_keyed(KeyedSpec{KeyedFileKind::kDirectory, 8, 0, 64, 2, false});
  const auto w = wrkey("NAME", "short");
  ASSERT_EQ(w.result, 1);
  const auto r = rdkey("NAME");
  ASSERT_EQ(r.result, 1);
  // Five characters were written, yet the read reports the directory's record length of 64. Only
  // the first five are compared; the test makes no claim about the bytes after them.
  EXPECT_EQ(c_strl, 64);
  EXPECT_EQ(r.data.substr(0, 5), "short");
  EXPECT_TRUE(report().sound()) << fault_text(report());
}

}  // namespace
