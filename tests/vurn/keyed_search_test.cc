// Where the record commands put and find records: home tracks, probing
// through the key area and on into the overflow area, continuing after a
// record, the overflow pointer, and a library's name index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/element_builder.h"
#include "tests/support/lock_probe.h"
#include "tests/support/record_fixture.h"
#include "vurn/format/element_format.h"
#include "vurn/element/first_access.h"
#include "vurn/keyed/name_hash.h"
#include "vurn/engine/vurn_work.h"
#include "tests/support/poll.h"

namespace {

using testsupport::Child;
using testsupport::hex_at;
using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using vurn::vurn_work;

// n keys of the form prefix + number whose home track is `home`.
std::vector<std::string> keys_with_home(const std::string& prefix, int key_length,
                                        std::uint32_t tracks, std::uint32_t home, std::size_t n) {
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < n && i < 100000; ++i) {
    const std::string key = prefix + std::to_string(i);
    if (static_cast<std::uint32_t>(vurn::name_hash(key, key_length, tracks)) == home)
      keys.push_back(key);
  }
  return keys;
}

class KeyedSearch : public testsupport::RecordTest {};

TEST_F(KeyedSearch, ProbingFillsTheHomeTrackThenTheKeyAreaCyclicallyThenTheOverflowArea) {
  // 20 entries per track, key area of 3 tracks, one overflow track.
  open_keyed(KeyedSpec{KeyedFileKind::kData, 9, 1, 0, 3, false, 1});
  const auto keys = keys_with_home("H", 9, 3, 2, 81);
  ASSERT_EQ(keys.size(), 81u);
  const auto size = std::filesystem::file_size(path_);
  // Track 2 (40-59), track 0 from entry 1 (1-19), track 1 (20-39), then the
  // overflow track 3 (60-79).
  std::vector<int> expected;
  for (int r = 40; r < 60; ++r) expected.push_back(r);
  for (int r = 1; r < 40; ++r) expected.push_back(r);
  for (int r = 60; r < 80; ++r) expected.push_back(r);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto w = wrkey(keys[i], "record " + keys[i]);
    ASSERT_EQ(w.result, 1) << keys[i];
    ASSERT_EQ(w.rec, expected[i]) << keys[i];
  }
  const auto full = wrkey(keys[79], "no room");
  EXPECT_EQ(full.result, 0);
  EXPECT_EQ(full.status, 2) << "full, and the file may not grow";
  EXPECT_EQ(std::filesystem::file_size(path_), size);

  // A key stored in the overflow area is found behind the whole key area;
  // a missing one with the same home ends at the first empty entry.
  const auto found = rdkey(keys[78]);
  EXPECT_EQ(found.data, "record " + keys[78]);
  EXPECT_EQ(found.rec, 79);
  const auto missing = rdkey(keys[80]);
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.status, 2) << "no empty entry anywhere: the end of the file";
  ASSERT_EQ(del(79).result, 1);
  EXPECT_EQ(rdkey(keys[80]).status, 2) << "a deleted entry does not end a key search";
}

TEST_F(KeyedSearch, AKeyWhoseHomeIsTrack0StartsAtEntry1) {
  open_keyed(KeyedSpec{KeyedFileKind::kData, 9, 1, 0, 3, false});
  const auto keys = keys_with_home("Z", 9, 3, 0, 1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(wrkey(keys[0], "x").rec, 1);
}

TEST_F(KeyedSearch, ReadingWithARecordNumberContinuesAfterIt) {
  open_keyed(KeyedSpec{KeyedFileKind::kData, 9, 1, 0, 3, false});
  std::vector<int> recs;
  for (const char* data : {"one", "two", "three"}) {
    ASSERT_EQ(wrkey("TWIN", data).result, 1);
    ASSERT_EQ(wrkey("OTHER", data).result, 1);
    recs.push_back(c_rec - 1);
  }
  int rec = 0;
  for (const char* data : {"one", "two", "three"}) {
    const auto r = rdkey("TWIN", rec);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.data, data);
    EXPECT_GT(r.rec, rec);
    rec = r.rec;
  }
  const auto end = rdkey("TWIN", rec);
  EXPECT_EQ(end.result, 0);
  EXPECT_EQ(end.status, 0) << "not found";
}

TEST_F(KeyedSearch, APointerToAnotherRecordsDataIsNeverFollowedThrough) {
  const KeyedSpec tiny{KeyedFileKind::kData, 9, 30, 0, 1, false, 1};
  open_keyed(tiny);
  const int a = wrkey("A", std::string(200, 'a')).rec;
  ASSERT_EQ(wrkey("B", std::string(200, 'b')).result, 1);
  ASSERT_EQ(rdrec(a, kLock).result, 1);
  ASSERT_EQ(wrrec(a, std::string(256, 'A'), "A").result, 1);  // to entry 0 of track 1
  ASSERT_EQ(wrkey("C", std::string(256, 'c')).result, 1);      // fits after compaction
  const auto dw = wrkey("D", std::string(256, 'd'));           // to entry 1 of track 1
  ASSERT_EQ(dw.result, 1) << dw.status << " " << dw.errcode;
  const int d = dw.rec;
  EXPECT_EQ(hex_at(path_, vurn::index_entry_offset(a, 12), 3), "40 02 7f");
  EXPECT_EQ(hex_at(path_, vurn::index_entry_offset(d, 12), 3), "40 02 80");
  // Damage: A's home now points at D's overflow entry.
  ASSERT_TRUE(testsupport::poke_byte(path_, vurn::index_entry_offset(a, 12) + 2, 0x80));
  for (const auto& r : {rdrec(a), rdkey("A")}) {
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.errcode, 2) << "mismatched overflow records";
    EXPECT_TRUE(r.data.empty());
  }
  EXPECT_EQ(rdkey("D").data, std::string(256, 'd'));
}

// Bytes to put into the file at `offset`.
struct Poke {
  std::uint64_t offset;
  std::string bytes;
};

bool poke_through(int fd, const std::vector<Poke>& pokes) {
  for (const Poke& p : pokes)
    if (::pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.offset)) !=
        static_cast<ssize_t>(p.bytes.size()))
      return false;
  return true;
}

bool set_lock(int fd, short type, const vurn::LockRange& range, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = range.start;
  fl.l_len = range.length;
  return ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) == 0;
}

// Whether process `pid` waits for an exclusive lock starting at `start` of
// the file with inode `inode`, as the host lists it.
bool waits_for_lock(pid_t pid, ino_t inode, std::int64_t start) {
  std::ifstream locks("/proc/locks");
  const std::string wanted = " WRITE " + std::to_string(pid) + " ";
  const std::string place = ":" + std::to_string(inode) + " " + std::to_string(start) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> ") != std::string::npos && line.find(wanted) != std::string::npos &&
        line.find(place) != std::string::npos)
      return true;
  return false;
}

bool await_waiter(pid_t pid, ino_t inode, std::int64_t start) {
  return testsupport::poll_until([&] { return waits_for_lock(pid, inode, start); });
}

// Whether process `pid` sleeps in a pause (nanosleep), as the host shows
// its current system call; polled with a generous limit.
bool await_pause(pid_t pid) {
  return testsupport::poll_until([&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
  });
}

// A reader that follows a moved record's pointer lets go of the home track
// before it takes the overflow track, and of that before it looks at the
// home again. Another process holds those index locks while the reader waits
// for them and leaves the file as other writers would have left it
// meanwhile. The reader must neither take another record's data nor call a
// sound file damaged.
TEST_F(KeyedSearch, AReaderFollowingAPointerWhileTheRecordChangesFindsWhatIsThereNow) {
  const KeyedSpec tiny{KeyedFileKind::kData, 9, 30, 0, 1, false, 1};
  open_keyed(tiny);
  const int a = wrkey("A", std::string(200, 'a')).rec;
  ASSERT_EQ(wrkey("B", std::string(200, 'b')).result, 1);
  ASSERT_EQ(rdrec(a, kLock).result, 1);
  ASSERT_EQ(wrrec(a, std::string(256, 'A'), "A").result, 1);
  const std::uint64_t home = vurn::index_entry_offset(a, 12);
  const std::uint64_t overflow = vurn::track_offset(1) + vurn::index_entry_offset(0, 12);
  const std::uint64_t data = vurn::track_offset(1) + 30 * 256;
  ASSERT_EQ(hex_at(path_, home, 4), "40 02 7f 41") << "A moved to entry 0 of track 1";
  ASSERT_EQ(hex_at(path_, overflow, 4), "9e 00 00 41");
  const std::string sound_home = hex_at(path_, home, 12);
  const std::string sound_overflow = hex_at(path_, overflow, 12);

  // A was deleted; Z took its home entry and then, moving, its overflow
  // entry: the home entry points where it pointed before.
  const std::vector<Poke> taken_by_z = {{home + 3, "Z"}, {overflow + 3, "Z"}, {data, std::string(256, 'z')}};
  const std::vector<Poke> back_to_a = {{home + 3, "A"}, {overflow + 3, "A"}, {data, std::string(256, 'A')}};
  // A moved on (its old overflow entry deleted) and later back to the same
  // entry: the home entry reads as before.
  const std::vector<Poke> left_deleted = {{overflow, "\xde"}};
  const std::vector<Poke> taken_again = {{overflow, "\x9e"}};

  enum class Reader { kByKey, kByNumber, kInOrder };
  struct Case {
    const char* name;
    Reader reader;
    std::vector<Poke> before_overflow;  // while the reader waits for the overflow track
    std::vector<Poke> before_home;      // while it waits for the home track again; none: not held
    std::vector<Poke> restore;
    int result;
    std::string data;
    std::string key;
  };
  const Case cases[] = {
      {"A gone, its entries Z's, by key", Reader::kByKey, taken_by_z, {}, back_to_a, 0, "", ""},
      {"A gone, its entries Z's, by number", Reader::kByNumber, taken_by_z, {}, back_to_a, 1,
       std::string(256, 'z'), "Z"},
      {"A gone, its entries Z's, in order", Reader::kInOrder, taken_by_z, {}, back_to_a, 1,
       std::string(256, 'z'), "Z"},
      {"A away and back, by key", Reader::kByKey, left_deleted, taken_again, {}, 1,
       std::string(256, 'A'), "A"},
      {"A away and back, by number", Reader::kByNumber, left_deleted, taken_again, {}, 1,
       std::string(256, 'A'), "A"},
      {"A away and back, in order", Reader::kInOrder, left_deleted, taken_again, {}, 1,
       std::string(256, 'A'), "A"},
  };
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  const vurn::LockRange home_index = vurn::index_lock_range(0, tiny.index_sectors);
  const vurn::LockRange overflow_index = vurn::index_lock_range(1, tiny.index_sectors);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child others([&](Child::Link& link) {
      const int fd = ::open(path_.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(set_lock(fd, F_WRLCK, overflow_index, true));
      link.send(1);
      const pid_t reader = ::getppid();
      ASSERT_TRUE(await_waiter(reader, st.st_ino, overflow_index.start)) << "reader at the overflow track";
      ASSERT_TRUE(poke_through(fd, c.before_overflow));
      const bool hold_home = !c.before_home.empty();
      if (hold_home) {
        ASSERT_TRUE(set_lock(fd, F_WRLCK, home_index, true));
      }
      ASSERT_TRUE(set_lock(fd, F_UNLCK, overflow_index, false));
      if (hold_home) {
        ASSERT_TRUE(await_waiter(reader, st.st_ino, home_index.start)) << "reader back at the home";
        ASSERT_TRUE(poke_through(fd, c.before_home));
        ASSERT_TRUE(set_lock(fd, F_UNLCK, home_index, false));
      }
      ::close(fd);
    });
    ASSERT_EQ(others.receive(), 1);
    const auto r = c.reader == Reader::kByKey    ? rdkey("A")
                   : c.reader == Reader::kByNumber ? rdrec(a)
                                                   : rdkey("", 0);
    EXPECT_EQ(others.join(), 0);
    EXPECT_EQ(r.result, c.result) << "status " << r.status << " code " << r.errcode;
    EXPECT_EQ(r.status, 0) << "no damage reported";
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.key, c.key);
    if (r.result == 1) {
      EXPECT_EQ(r.rec, a);
    }
    for (const Poke& p : c.restore) {
      for (std::size_t i = 0; i < p.bytes.size(); ++i)
        ASSERT_TRUE(testsupport::poke_byte(path_, p.offset + i, static_cast<std::uint8_t>(p.bytes[i])));
    }
    ASSERT_EQ(hex_at(path_, home, 12), sound_home);
    ASSERT_EQ(hex_at(path_, overflow, 12), sound_overflow);
  }
  EXPECT_TRUE(report().sound());
}

TEST_F(KeyedSearch, AReaderWaitsForAMarkedHomeInsteadOfMissingTheRecord) {
  open_keyed(KeyedSpec{KeyedFileKind::kData, 9, 1, 0, 3, false});
  const int a = wrkey("A", "present").rec;
  const std::uint64_t byte0 = vurn::track_offset(a / 20) + vurn::index_entry_offset(a % 20, 12);
  const std::string stored = hex_at(path_, byte0, 1);
  // As another process's move leaves it for a moment: the mark comes off
  // only once a reader in another process is seen pausing over it.
  ASSERT_TRUE(testsupport::poke_byte(path_, byte0, 0x80));
  testsupport::Peer reader([&](testsupport::Peer& self) {
    forget_inherited_locks();
    const auto r = rdkey("A");
    EXPECT_EQ(r.data, "present");
    self.signal();
  });
  ASSERT_TRUE(await_pause(reader.pid()));
  ASSERT_TRUE(testsupport::poke_byte(path_, byte0, static_cast<std::uint8_t>(std::stoi(stored, nullptr, 16))));
  EXPECT_TRUE(reader.wait());
  EXPECT_EQ(reader.join(), 0);
  // A mark nobody takes off (its process died) is passed over in the end.
  ASSERT_TRUE(testsupport::poke_byte(path_, byte0, 0x80));
  const auto stale = rdkey("A");
  EXPECT_EQ(stale.result, 0);
  EXPECT_EQ(stale.status, 0) << "not found";
  EXPECT_EQ(rdrec(a).status, 1) << "by number: an entry in the overflow state";
}

TEST_F(KeyedSearch, RoomForAMovedRecordIsOnlyWhereAPointerCanReach) {
  // Key 3, 31 index sectors: 1321 entries per track and a 256-byte data
  // area. From track 3176 on, record numbers no longer fit 22 bits; the key
  // area ends two tracks later.
  constexpr std::uint32_t kPerTrack = 1321;
  constexpr std::uint32_t kFirstBeyond = ((1u << 22) + kPerTrack - 1) / kPerTrack;
  constexpr std::uint32_t kTracks = kFirstBeyond + 2;
  open_keyed(KeyedSpec{KeyedFileKind::kData, 3, 31, 0, kTracks, false});
  std::vector<std::string> keys;
  const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (char c1 : chars)
    for (char c2 : chars)
      for (char c3 : chars)
        if (keys.empty() && vurn::name_hash(std::string{c1, c2, c3}, 3, kTracks) ==
                                static_cast<std::int32_t>(kFirstBeyond - 1))
          keys.push_back(std::string{c1, c2, c3});
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(wrkey(keys[0], std::string(256, 'x')).result, 1);
  const auto second = wrkey(keys[0], "moved");
  ASSERT_EQ(second.result, 1) << second.status;
  // The two tracks behind the home are passed over: the data went round to
  // track 0.
  const std::uint64_t home = vurn::track_offset(second.rec / kPerTrack) +
                             vurn::index_entry_offset(second.rec % kPerTrack, 6);
  EXPECT_EQ(hex_at(path_, home, 3), "40 00 01") << "points at record 1";
  EXPECT_EQ(rdrec(second.rec).data, "moved");
}

// A library's program-name index, reached through a library channel.
class LibraryIndex : public testsupport::ChannelTest {
 protected:
  static constexpr int kChan = 7;
  void SetUp() override {
    ChannelTest::SetUp();
    previous_ = vurn::set_library_header_check([](int, bool& matches) {
      matches = true;
      return vurn::Result::ok();
    });
    path_ = sysvol_path(".7", ".lib");
    std::string image(3 * 8192 + 20, 'P');
    image.replace(1024, 24 * 256, 24 * 256, '\0');
    image[1024] = 1;  // head: 257 entries per track
    image[1025] = 1;
    ASSERT_TRUE(testsupport::write_file(path_, image));
    vurn::vurn_fcb& ch = vurn_work.fcb[kChan];
    ch.fd = static_cast<std::int16_t>(::open(path_.c_str(), O_RDWR));
    ASSERT_GE(ch.fd, 0);
    ch.in_use = 1;
    ch.type = vurn::FcbType::kLibrary;
    ch.validate = 1;
    ch.flags = vurn::kFcbNoHash | vurn::kFcbFixedRecords;
    ch.index_sectors = 24;
    ch.entry_len = 23;
    ch.key_len = 20;
    ch.entries_per_track = 257;
    ch.record_len = 3;
    ch.hash_tracks = 1;
    ch.tracks = 3;
  }
  void TearDown() override {
    ::close(vurn_work.fcb[kChan].fd);
    vurn_work.fcb[kChan] = vurn::vurn_fcb{};
    vurn::set_library_header_check(previous_);
    ChannelTest::TearDown();
  }
  std::string path_;
  vurn::LibraryHeaderCheck previous_ = nullptr;
};

TEST_F(LibraryIndex, RecordsNeverLeaveTrack0) {
  char buf[300] = {};
  for (int i = 1; i <= 256; ++i) {
    const std::string name = "PROG" + std::to_string(i);
    buf[0] = static_cast<char>(i);
    ASSERT_EQ(cif_wrkey(0, kChan, 0, name.c_str(), 3, buf), 1) << name << " " << c_status;
    ASSERT_EQ(c_rec, i);
  }
  EXPECT_EQ(cif_wrkey(0, kChan, 0, "ONE MORE", 3, buf), 0);
  EXPECT_EQ(c_status, 2) << "the index is full; program tracks are no overflow area";
  EXPECT_EQ(cif_wrrec(0, kChan, 257, "BEHIND", 3, buf), 0);
  EXPECT_EQ(c_status, 4);
  // In order from the start: every program, then the end.
  int rec = 0;
  int seen = 0;
  while (cif_rdkey(0, kChan, rec, "", buf) == 1) {
    ++seen;
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), static_cast<unsigned>(c_rec & 0xFF));
    EXPECT_EQ(c_strl, 3);
    rec = c_rec;
  }
  EXPECT_EQ(c_status, 2);
  EXPECT_EQ(seen, 256);
  const std::string bytes = testsupport::read_file(path_);
  EXPECT_EQ(bytes.substr(8192, 2 * 8192), std::string(2 * 8192, 'P')) << "programs untouched";
}

}  // namespace
