// The record statements, OPEN and CLOSE, the read-ahead cache and the
// text-file statements, run as assembled IL in this process (logged on to
// the file access library, "/SYSVOL" as volume 0), with the results checked
// in the file bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "interp/core/file_statements.h"
#include "interp/core/read_cache.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/text_channels.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/statements/sys_routines.h"
#include "tests/interp/machine_tree_fixture.h"
#include "tests/support/chan_fixture.h"
#include "tests/support/keyed_check.h"
#include "tools/ilasm/ilasm.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/element_format.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/l_vurnpkt.h"

namespace {

using namespace interp::core;
using namespace interp::statements;

class FileStatementTest : public testsupport::MachineTreeTest {
 protected:
  void TearDown() override {
    program_reset_unhook(ResetStep::kLocks, &rec_unlock_all);
    MachineTreeTest::TearDown();
  }

  // WRITE KEY on file 3 from this process; false when it raised an error.
  bool guarded_write_key() {
    if (sigsetjmp(g_restart_point, 1) != 0) {
      g_restart_set = 0;
      return false;
    }
    g_restart_set = 1;
    const int ok = write_key(3);
    g_restart_set = 0;
    return ok != 0;
  }

  std::string make_cust(std::uint16_t tracks = 2) {
    testsupport::KeyedSpec spec;
    spec.key_length = 8;
    spec.index_sectors = 1;
    spec.tracks = tracks;
    return sysvol_.data_file("CUST", spec);
  }

  static std::string text_of(const std::string& data) {
    std::string s = data;
    for (char& c : s) c = static_cast<char>(c & 0x7F);
    return s;
  }
};

constexpr const char* kOpenCust =
    "        STR= KEY \"CUST\"\n"
    "        3\n"
    "        OPENDCOM OPEN DATA ON 0 failed\n";
// Sequential READ KEY of file 3 from REC 0 to the end: N1 := the records
// read, N2 := the STATUS that ended the loop.
constexpr const char* kCountSequentialReads =
    "        STR= KEY \"\"\n        REC=0\n        0\n        N1=\n"
    "next:   STR= KEY \"\"\n        3\n        READ KEY done\n"
    "        N1\n        1\n        +\n        N1=\n        GO TO next\n"
    "done:   SYSVAR STATUS\n        N2=\n";
constexpr const char* kFailed =
    "        ESC\n"
    "failed: SYSVAR STATUS\n"
    "        N9=\n";

TEST_F(FileStatementTest, RecordsAreWrittenReadRewrittenAndDeletedInTheFile) {
  const std::string path = make_cust();
  run(std::string(kOpenCust) +
      // Three records by key; N1 := the number of the third.
      "        STR= KEY \"K1\"\n        REC=0\n        STR= W \"alpha\"\n        3\n        WRITE KEY failed\n"
      "        STR= KEY \"K2\"\n        REC=0\n        STR= W \"bravo\"\n        3\n        WRITE KEY failed\n"
      "        STR= KEY \"K3\"\n        REC=0\n        STR= W \"charlie\"\n        3\n        WRITE KEY failed\n"
      "        REC\n        N1=\n"
      // K2 read under lock, changed in R and written back.
      "        STR= KEY \"K2\"\n        REC=0\n        LOCK\n        3\n        READ KEY failed\n"
      "        STR= R \"BRAVO\"\n        WRITE BACK\n"
      // K3 deleted by its number; K1 read by its number into R.
      "        N1\n        REC=\n        3\n        DELETE failed\n"
      // A key that is not there takes the branch (the library's "no
      // record" leaves STATUS 0).
      "        STR= KEY \"K9\"\n        REC=0\n        3\n        READ KEY missing\n"
      "        ESC\n"
      "missing: 1\n        N8=\n"
      "        STR= KEY \"K1\"\n        REC=0\n        3\n        READ KEY failed\n"
      "        REC\n        N2=\n        STR= KEY \"\"\n        N2\n        REC=\n"
      "        3\n        READ REC failed\n" +
      kFailed);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().n[9], 0) << "a statement failed";
  EXPECT_EQ(page().n[8], 1);
  EXPECT_EQ(page().status, 0);
  // The last successful read: K1 by number, KEY filled from the record.
  char key[24];
  hibit_to_str(page().key, key, sizeof key);
  EXPECT_EQ(std::string(key), "K1");
  EXPECT_EQ(page().length, 5);
  const testsupport::KeyedFileReport report = testsupport::check_keyed_file(path);
  ASSERT_TRUE(report.sound()) << testsupport::fault_text(report);
  std::vector<std::string> records;
  for (const auto& r : report.records) records.push_back(text_of(r.key) + "=" + text_of(r.data));
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"K1=alpha", "K2=BRAVO"}));
}

// Records of several tracks, some slots emptied: an IL loop reads them all
// in slot order through the cache, and the library's own order agrees.
TEST_F(FileStatementTest, SequentialScanReadsEveryRecordOnceInSlotOrder) {
  const std::string path = make_cust(3);
  ASSERT_EQ(c_opdata(3, "CUST"), 1) << testsupport::status_text();
  for (int i = 0; i < 30; ++i) {
    const std::string key = "R" + std::to_string(i);
    std::strcpy(c_key, key.c_str());
    c_rec = 0;
    char data[16];
    std::snprintf(data, sizeof data, "rec%03d", i);
    ASSERT_EQ(c_wrkey(data, 3, 6, 0), 1) << testsupport::status_text();
  }
  for (int i = 0; i < 30; i += 7) {
    std::strcpy(c_key, ("R" + std::to_string(i)).c_str());
    c_rec = 0;
    char buffer[256];
    ASSERT_EQ(c_rdkey(buffer, 3, 0), 1);
    ASSERT_EQ(c_delete(3, 0), 1);
  }
  ASSERT_EQ(c_close(3), 1);
  const testsupport::KeyedFileReport report = testsupport::check_keyed_file(path);
  ASSERT_TRUE(report.sound()) << testsupport::fault_text(report);
  ASSERT_GT(report.records.back().number / report.per_track, 0u) << "all in one track";

  // The IL loop counts; the statement level collects the record numbers.
  run(std::string(kOpenCust) + kCountSequentialReads + kFailed);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().n[1], static_cast<std::int64_t>(report.records.size()));
  EXPECT_EQ(page().n[2], 2) << "the library's end of file";

  page().key[0] = 0;
  page().rec = 0;
  std::vector<std::uint32_t> seen;
  while (read_key(3) != 0) {
    page().key[0] = 0;
    EXPECT_EQ(read_cache().state, ReadCacheState::kActive);
    seen.push_back(static_cast<std::uint32_t>(page().rec));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page().buf_r), 6),
              report.records[seen.size() - 1].data);
  }
  std::vector<std::uint32_t> expected;
  for (const auto& r : report.records) expected.push_back(r.number);
  EXPECT_EQ(seen, expected);
}

// A sequential scan over more tracks than a 16-bit signed number counts:
// a sparse file of 32,770 tracks with records before and after track 32,768
// is read to its end, every record once.
TEST_F(FileStatementTest, SequentialScanCrossesTrack32768) {
  // Keys of 8 (E = 11), one index sector: 22 entries a track. Only track
  // 0's head, the control area and the records' tracks are written; the
  // tracks between are holes, read as empty.
  constexpr std::uint32_t kTracks = 32770, kPerTrack = 22, kEntry = 11;
  const std::string path = sysvol_.path("CUST", ".dat");
  {
    vurn::KeyedGeometry g;
    g.index_sectors = 1;
    g.key_length = kEntry - 3;
    g.entry_length = kEntry;
    g.entries_per_track = kPerTrack;
    g.hash_tracks = kTracks;
    std::array<std::byte, vurn::kTrackHeadSize> head;
    vurn::track_head::fresh(g, 0).encode(head);
    std::array<std::byte, vurn::kControlAreaSize> area;
    vurn::file_control_area::create(1, kEntry, kEntry - 3, kTracks).encode(area);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(head.data(), 1, head.size(), f);
    std::fseek(f, static_cast<long>(vurn::control_area_offset(vurn::element_file_size(kTracks))), SEEK_SET);
    std::fwrite(area.data(), 1, area.size(), f);
    std::fclose(f);
  }
  // Records (by number) written straight into their tracks: entry, key, data.
  const std::vector<std::uint32_t> numbers = {5, 32767 * kPerTrack + 21, 32768 * kPerTrack, 32769 * kPerTrack + 3};
  for (std::uint32_t rec : numbers) {
    const std::uint32_t track = rec / kPerTrack, slot = rec % kPerTrack;
    vurn::index_entry e = vurn::index_entry::live(1, 16, 6, kEntry - 3);
    e.set_key("R" + std::to_string(rec));
    std::vector<std::byte> bytes(kEntry);
    ASSERT_TRUE(e.encode(bytes));
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(vurn::track_offset(track) + vurn::index_entry_offset(slot, kEntry)), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    char data[16];
    std::snprintf(data, sizeof data, "t%05u", track);
    std::fseek(f, static_cast<long>(vurn::track_offset(track) + 256 + 16), SEEK_SET);
    std::fwrite(data, 1, 6, f);
    std::fclose(f);
  }
  run(std::string(kOpenCust) + kCountSequentialReads + kFailed);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().n[9], 0);
  EXPECT_EQ(page().n[1], 4);
  EXPECT_EQ(page().n[2], 2) << "the library's end of file";

  page().key[0] = 0;
  page().rec = 0;
  std::vector<std::uint32_t> seen;
  std::vector<std::string> keys, data;
  while (read_key(3) != 0) {
    seen.push_back(static_cast<std::uint32_t>(page().rec));
    char key[24];
    hibit_to_str(page().key, key, sizeof key);
    keys.emplace_back(key);
    data.emplace_back(reinterpret_cast<char*>(page().buf_r), page().length);
    page().key[0] = 0;
  }
  EXPECT_EQ(seen, numbers);
  EXPECT_EQ(keys, (std::vector<std::string>{"R5", "R720895", "R720896", "R720921"}));
  EXPECT_EQ(data, (std::vector<std::string>{"t00000", "t32767", "t32768", "t32769"}));
}

// A record whose data moved to the overflow area is read once, with its
// home's number, where its home slot lies; the overflow entry is skipped.
TEST_F(FileStatementTest, AMovedRecordIsReadOnceWhereItsHomeIs) {
  testsupport::KeyedSpec spec;  // a data area of two sectors a track
  spec.key_length = 9;
  spec.index_sectors = 30;
  spec.tracks = 1;
  spec.overflow_tracks = 1;
  sysvol_.data_file("CUST", spec);
  ASSERT_EQ(c_opdata(3, "CUST"), 1) << testsupport::status_text();
  char buffer[256];
  auto put = [&](const char* key, int length, char fill, int flags) {
    std::strcpy(c_key, key);
    std::memset(buffer, fill, sizeof buffer);
    return c_wrkey(buffer, 3, length, flags);
  };
  c_rec = 0;
  ASSERT_EQ(put("A", 100, 'a', 0), 1);
  const int a = c_rec;
  c_rec = 0;
  ASSERT_EQ(put("B", 250, 'b', 0), 1);
  const int b = c_rec;
  std::strcpy(c_key, "A");
  c_rec = 0;
  ASSERT_EQ(c_rdkey(buffer, 3, 0x40), 1);
  std::memset(buffer, 'A', sizeof buffer);
  c_rec = a;
  ASSERT_EQ(c_wrrec(buffer, 3, 256, 0), 1) << testsupport::status_text();
  ASSERT_EQ(c_close(3), 1);
  const testsupport::KeyedFileReport report =
      testsupport::check_keyed_file(sysvol_.path("CUST", ".dat"));
  ASSERT_TRUE(report.sound()) << testsupport::fault_text(report);
  ASSERT_TRUE(report.records.at(0).moved);

  run(std::string(kOpenCust) + "        ESC\n" + kFailed);
  ASSERT_EQ(last_error(), "");
  page().key[0] = 0;
  page().rec = 0;
  std::vector<std::string> seen;
  while (read_key(3) != 0) {
    page().key[0] = 0;
    seen.push_back(std::to_string(page().rec) + ":" +
                   std::string(reinterpret_cast<char*>(page().buf_r), page().length == 0 ? 256 : page().length));
  }
  EXPECT_EQ(read_cache().state, ReadCacheState::kActive) << "the scan ran through the cache";
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(a) + ":" + std::string(256, 'A'),
                                            std::to_string(b) + ":" + std::string(250, 'b')}));
}

// A slot in no defined state, or one whose record would run past the end of
// its track, ends the cached read with STATUS 255 and no run-time error;
// nothing is copied from outside the track.
TEST_F(FileStatementTest, ADamagedSlotEndsTheCachedScanWithStatus255) {
  struct Case {
    const char* what;
    std::uint8_t state, offset, length;
  } cases[] = {
      {"no defined state", 0x25, 0, 4},
      {"record past the track end", 0x1F, 0xF0, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = make_cust(1);
    ASSERT_EQ(c_opdata(3, "CUST"), 1);
    std::strcpy(c_key, "A");
    c_rec = 0;
    ASSERT_EQ(c_wrkey(const_cast<char*>("data"), 3, 4, 0), 1);
    const int rec = c_rec;
    ASSERT_EQ(c_close(3), 1);
    const testsupport::KeyedFileReport report = testsupport::check_keyed_file(path);
    ASSERT_EQ(report.records.size(), 1u);
    const std::uint32_t slot_len = 8 + 3;
    const std::uint8_t bytes[3] = {c.state, c.offset, c.length};
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(7 + rec * slot_len), SEEK_SET);
    std::fwrite(bytes, 1, 3, f);
    std::fclose(f);
    run(std::string(kOpenCust) + "        STR= KEY \"\"\n        REC=0\n        3\n"
        "        READ KEY failed\n" + kFailed);
    EXPECT_EQ(last_error(), "");
    EXPECT_EQ(page().n[9], 255);
    page().n[9] = 0;
    oc_close_file(3);
  }
}

// What drops the cache: every write, a locking read, CLOSE of its file.
TEST_F(FileStatementTest, WritesLockingReadsAndCloseDropTheCache) {
  make_cust(1);
  struct Case {
    const char* what;
    const char* body;
    ReadCacheState state_after;
  } cases[] = {
      {"another sequential read", "        3\n        READ KEY failed\n", ReadCacheState::kActive},
      {"WRITE KEY", "        STR= KEY \"NEW\"\n        REC=0\n        STR= W \"x\"\n        3\n        WRITE KEY failed\n", ReadCacheState::kOff},
      {"locking READ KEY", "        STR= KEY \"A\"\n        REC=0\n        LOCK\n        3\n        READ KEY failed\n        UNLOCK\n", ReadCacheState::kOff},
      {"CLOSE", "        3\n        OPENDCOM CLOSE\n", ReadCacheState::kOff},
  };
  ASSERT_EQ(c_opdata(3, "CUST"), 1);
  for (const char* k : {"A", "B", "C"}) {
    std::strcpy(c_key, k);
    c_rec = 0;
    ASSERT_EQ(c_wrkey(const_cast<char*>("data"), 3, 4, 0), 1);
  }
  ASSERT_EQ(c_close(3), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(std::string(kOpenCust) + "        STR= KEY \"\"\n        REC=0\n        3\n        READ KEY failed\n" +
        c.body + kFailed);
    EXPECT_EQ(last_error(), "");
    EXPECT_EQ(page().n[9], 0);
    EXPECT_EQ(read_cache().state, c.state_after);
  }
}

TEST_F(FileStatementTest, ALockingReadNotesItsRecordAndUnlockForgetsIt) {
  make_cust(1);
  run(std::string(kOpenCust) +
      "        STR= KEY \"K7\"\n        REC=0\n        STR= W \"seven\"\n        3\n        WRITE KEY failed\n"
      "        REC\n        N1=\n"
      "        STR= KEY \"K7\"\n        REC=0\n        LOCK\n        3\n        READ KEY failed\n" + kFailed);
  ASSERT_EQ(page().n[9], 0) << last_error();
  EXPECT_EQ(lock_note.active, 1);
  EXPECT_STREQ(lock_note.key, "K7");
  EXPECT_EQ(lock_note.rec, page().n[1]);
  EXPECT_EQ(lock_note.file, 3);
  EXPECT_EQ(access_mode, 0u);
  rec_unlock_all();
  EXPECT_EQ(lock_note.active, 0);
  // LOCK before a WRITE KEY (with the LOCK setting 1): the write's no-wait
  // bit goes with it, the armed lock stays for the next read or open.
  page().lock = 1;
  rec_lock_next();
  str_to_hibit("K8", page().key, 20);
  page().rec = 0;
  str_to_hibit("eight", page().buf_w, 20);
  buf_advance(Buffer::kW, 5);
  ASSERT_TRUE(guarded_write_key());
  EXPECT_EQ(access_mode, kAccessLockNext);
}

// Errors of the program: each ends the run with its report, and nothing is
// written.
TEST_F(FileStatementTest, BadOperandsAreRunTimeErrors) {
  const std::string path = make_cust(1);
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"WRITE BACK without a locked read", "        WRITE BACK\n",
       "Tried to WRITE BACK an unlocked record"},
      {"file number 40", "        40\n        READ KEY failed\n", "Invalid file number 40"},
      {"W pointer outside its page",
       "        STR= KEY \"Z\"\n        FIELD 8 #300\n        SKIP WP\n        3\n"
       "        WRITE KEY failed\n",
       "Buffer Overflow"},
      {"TFCOMMAND WRITE with no buffer's code", "        1\n        TFCOMMAND WRITE 99 failed\n",
       "Invalid pointer in IL instruction - hex 63"},
      {"OPENSCOM sub-operation 7", "        .byte 0xD9\n        .byte 7\n",
       "Invalid byte in IL for D9 command"},
      {"a numeric sort tag with one cell", "        1\n        SORT .\n", "Arithmetic stack underflow"},
      {"a text line read over the open-file table",
       "        9\n        LET RP2\n        5\n        TFCOMMAND READ 0 RP failed\n", "Buffer Overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(errlog_.c_str());
    run(std::string(kOpenCust) + c.body + kFailed);
    EXPECT_EQ(last_error(), c.error);
  }
  EXPECT_TRUE(testsupport::check_keyed_file(path).records.empty());
  EXPECT_EQ(file_entry(3)[0], 0) << "the open-file table is whole";
}

TEST_F(FileStatementTest, VolumeStatementsKeepTheSystemVolumesOpen) {
  make_cust(1);
  run(std::string(kOpenCust) +
      // VOL 0 may not be closed; an unknown volume leaves VOL 255.
      "        0\n        LET VOL\n        OPENSCOM CLOSE VOLUME\n        SYSVAR STATUS\n        N1=\n"
      "        STR= KEY \"NOSUCH\"\n        0\n        LET VOL\n"
      "        OPENSCOM OPEN VOLUME nothere\n        ESC\n"
      "nothere: SYSVAR VOL\n        N2=\n" + kFailed);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().n[1], 10);
  EXPECT_EQ(page().n[2], 255);
  EXPECT_NE(file_entry(3)[0], 255) << "file 3 stays open";
}

// A second volume opened and closed: CLOSE VOLUME frees the files on it
// but not the directories of devices and volumes, and the record lock of a
// file it closes goes with it, as with CLOSE.
TEST_F(FileStatementTest, CloseVolumeFreesTheFilesOnIt) {
  testsupport::Volume data = tree_.volume(0, "/DATA");
  testsupport::KeyedSpec spec;
  spec.key_length = 8;
  spec.index_sectors = 1;
  spec.tracks = 1;
  data.data_file("ORDERS", spec);
  run("        STR= KEY \"/DATA\"\n        0\n        LET VOL\n"
      "        OPENSCOM OPEN VOLUME failed\n        SYSVAR VOL\n        N1=\n"
      "        STR= KEY \"ORDERS\"\n        4\n        OPENDCOM OPEN DATA ON 0 failed\n"
      "        5\n        OPENDCOM OPEN DIR VOLUME ON failed\n"
      "        STR= KEY \"K1\"\n        REC=0\n        STR= W \"one\"\n        4\n        WRITE KEY failed\n"
      "        STR= KEY \"K1\"\n        REC=0\n        LOCK\n        4\n        READ KEY failed\n" +
      std::string(kFailed));
  ASSERT_EQ(page().n[9], 0) << last_error();
  const int vol = static_cast<int>(page().n[1]);
  ASSERT_GT(vol, 0);
  EXPECT_GE(volume_slot_table[vol], 0);
  EXPECT_EQ(file_entry(4)[1], vol);
  ASSERT_EQ(lock_note.active, 1);
  ASSERT_EQ(lock_note.file, 4);
  EXPECT_EQ(oc_close_volume(), 0);
  EXPECT_EQ(file_entry(4)[0], 255);
  EXPECT_NE(file_entry(5)[0], 255);
  EXPECT_EQ(volume_slot_table[vol], -1);
  EXPECT_EQ(lock_note.active, 0) << "the note names the closed file " << lock_note.file;
}

// A directory whose reader gives the same record on every read, standing in
// for any file whose READ KEY does: one text record of kind 21 (LANG 0),
// its number 7. After 50 reads it gives no record, so that a loop that
// would run for ever ends and is seen.
int g_same_record_reads = 0;
void same_record_reader(vurn_packet& pk) {
  if (++g_same_record_reads > 50) {
    pk.pk_status = kPkNoRecord;
    return;
  }
  static constexpr std::uint8_t kRecord[] = {8, 0, 21, 'O', 'n', 'c', 'e', 0};
  std::memcpy(pk.pk_buffer, kRecord, sizeof kRecord);
  std::strcpy(pk.pk_rname, "T");
  pk.pk_keylen = 1;
  pk.pk_code2 = sizeof kRecord;
  pk.pk_rrecno = 7;
}

// -200 over a file whose next read delivers the record it delivered before
// shows the line once and ends.
TEST_F(FileStatementTest, ShowTextEndsWhenAReadDeliversTheSameRecordAgain) {
  run("        0\n        OPENDCOM OPEN DIR VOLUME ON failed\n" + std::string(kFailed));
  ASSERT_EQ(page().n[9], 0) << last_error();
  const vurn::DirectoryReader before = vurn::set_directory_reader(&same_record_reader);
  g_same_record_reads = 0;
  nreg_set(0, 5);  // mode 5: file 0, the screen as it is
  str_to_hibit("T", page().key, 20);
  // The terminal's output into a file for the length of the call.
  const std::string shown_path = sandbox_.path("shown");
  const int shown = ::open(shown_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(shown, 0);
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::dup2(shown, 1);
  sys_show_text();
  out_flush();
  ::dup2(saved, 1);
  ::close(saved);
  ::close(shown);
  (void)vurn::set_directory_reader(before);
  EXPECT_EQ(g_same_record_reads, 2);
  EXPECT_EQ(page().status, 0);
  std::string text = testsupport::read_file(shown_path);
  for (char& c : text) c = static_cast<char>(c & 0x7F);
  const std::size_t at = text.find("Once");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("Once", at + 1), std::string::npos) << text;
}

TEST_F(FileStatementTest, TopCellOperations) {
  struct Case {
    const char* op;
    std::int64_t in, out;
  } cases[] = {
      {"FLIP", 0x1234, 0x3412}, {"FLOP", 0x0080, -32768},
      {"SIGNSET", 0x18000, -32768}, {"NOSIGN", -1, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    run("        FIELD 8 #" + std::to_string(c.in) + "\n        OPENDCOM " + c.op + "\n        N1=\n");
    EXPECT_EQ(last_error(), "");
    EXPECT_EQ(page().n[1], c.out);
  }
}

// A text file written line by line through an IL program and read back.
TEST_F(FileStatementTest, TextFilesAreCreatedWrittenAndReadBack) {
  sysvol_.tfa("DOCS");
  run(
      "        STR= KEY \"DOCS\"\n        0\n        LET VOL\n"
      "        OPENSCOM OPEN TEXT AREA failed\n"
      // Created (and open for writing) and closed; created again: the file
      // is there (condition 4), still a success; one line written.
      "        STR= KEY \"NOTE\"\n        0\n        LET STATUS\n        5\n"
      "        OPENSCOM CREATE failed\n        5\n        OPENSCOM CLOSE\n"
      "        0\n        LET STATUS\n        5\n        OPENSCOM CREATE failed\n"
      "        SYSVAR STATUS\n        N1=\n"
      "        STR= R \"hello\"\n        FIELD 8 #0x8D\n        LET TERM\n        5\n"
      "        TFCOMMAND WRITE RP failed\n"
      "        5\n        OPENSCOM CLOSE\n"
      // Opened for reading; LENGTH 0 reads up to 256 bytes.
      "        5\n        OPENSCOM OPEN failed\n"
      "        0\n        LET LENGTH\n        0\n        LET TERM\n"
      "        5\n        TFCOMMAND READ 0 YP failed\n"
      "        SYSVAR LENGTH\n        N2=\n        SYSVAR TERM\n        N3=\n"
      // Back over the first line: the start of the file (condition 9)
      // takes the branch; the line reads again.
      "        0\n        LET LENGTH\n        5\n        TFCOMMAND BACKSPACE 0 0 atstart\n"
      "        GO TO failed\n"
      "atstart: SYSVAR STATUS\n        N5=\n"
      "        0\n        LET LENGTH\n        5\n        TFCOMMAND READ 0 ZP failed\n"
      "        SYSVAR LENGTH\n        N6=\n"
      "        5\n        OPENSCOM CLOSE\n        OPENSCOM CLOSE TEXT AREA\n"
      // Lines of the pseudo-area: channel 300 is refused before any call.
      "        FIELD 8 #254\n        LET TFA\n        FIELD 8 #300\n        OPENSCOM OPEN refused\n        ESC\n"
      "refused: SYSVAR STATUS\n        N4=\n        ESC\n" +
      std::string(kFailed));
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().n[9], 0) << "a text statement failed";
  EXPECT_EQ(page().n[1], 4) << "a second create finds the file";
  EXPECT_EQ(page().n[2], 5);
  EXPECT_EQ(page().n[3], 0x8D) << "the terminator that ended the line";
  EXPECT_EQ(page().n[4], 13);
  EXPECT_EQ(page().n[5], 9);
  EXPECT_EQ(page().n[6], 5);
  char line[8] = {};
  for (int i = 0; i < 5; ++i) line[i] = static_cast<char>(page().buf_y[i] & 0x7F);
  EXPECT_STREQ(line, "hello");
}

}  // namespace
