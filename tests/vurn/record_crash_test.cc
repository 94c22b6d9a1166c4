// Every command that changes a keyed file, killed at each of its host calls
// in turn: afterwards every record reads back with its value from before the
// command or from after it, never a mix and never nothing, the file is sound,
// and reading every record takes no pause for a marked entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/crash_points.h"
#include "tests/support/element_builder.h"
#include "tests/support/record_fixture.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/element_format.h"
#include "vurn/host/sys_io.h"
#include "vurn/keyed/keyed_search.h"
#include "vurn/names/path_settings.h"

namespace {

using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;

// Key 9, one index sector: 20 entries per track, 4 tracks.
const KeyedSpec kSmall{KeyedFileKind::kData, 9, 1, 0, 4, false};
// Key 9, 30 index sectors: a data area of 512 bytes per track; one key-area
// track and `overflow` tracks behind it.
KeyedSpec tiny(std::uint16_t overflow) { return KeyedSpec{KeyedFileKind::kData, 9, 30, 0, 1, false, overflow}; }
// A directory of 64-byte records, key 8.
const KeyedSpec kDirectory{KeyedFileKind::kDirectory, 8, 0, 64, 2, false};
// Key 9, 4 index sectors: a data area from byte 1024 over both pages of a
// track; one key-area track and one overflow track.
const KeyedSpec kTwoPages{KeyedFileKind::kData, 9, 4, 0, 1, false, 1};
// Key 9, 20 index sectors: entries 0-339 in a track's first page, entry 340
// across the page boundary (its first three bytes before it), the rest
// behind it; a data area of 3072 bytes.
const KeyedSpec kLongIndex{KeyedFileKind::kData, 9, 20, 0, 1, false, 1};
// A directory of 100-byte records, key 8: 4 index sectors, slot k at track
// byte 1024 + 100k, so slot 30 lies across the page boundary.
const KeyedSpec kDirectory100{KeyedFileKind::kDirectory, 8, 0, 100, 1, false, 1};

// What a file holds: home record number -> (key, data).
using Ledger = std::map<std::uint32_t, std::pair<std::string, std::string>>;

Ledger ledger_of(const testsupport::KeyedFileReport& report) {
  Ledger ledger;
  for (const auto& r : report.records) ledger[r.number] = {r.key, r.data};
  return ledger;
}

class RecordCrash;
struct CrashCase;
void PrintTo(const CrashCase& c, std::ostream* out);

struct CrashCase {
  const char* name;
  KeyedSpec spec;
  bool extend;                      // KWE_EXTEND set: the file may grow
  void (*prepare)(RecordCrash&);    // the records before the command
  bool (*setup)(RecordCrash&);      // in the child before counting (or null)
  bool (*command)(RecordCrash&);    // the command under test
  // Also cut inside its writes (RecordCut).
  bool cut = true;
};

class RecordCrash : public testsupport::RecordTest,
                    public ::testing::WithParamInterface<CrashCase> {
 public:
  using RecordTest::del;
  using RecordTest::kChan;
  using RecordTest::kLock;
  using RecordTest::path_;
  using RecordTest::wrback;
  using RecordTest::wrkey;

  // Record numbers by key, noted while preparing.
  std::map<std::string, int> rec;
  std::string track_image;  // a track for the track write
  std::string straddler;    // key of a record across a track's page boundary

  void put(const std::string& key, std::size_t length, char fill) {
    const auto w = wrkey(key, std::string(length, fill));
    ASSERT_EQ(w.result, 1) << key << " " << w.status << " " << w.errcode;
    rec[key] = w.rec;
  }
  // Where a record's data starts in its track.
  std::uint32_t offset_of(const std::string& key) {
    const int number = rec[key];
    const std::string image = testsupport::read_file(path_);
    const auto per_track = static_cast<std::uint32_t>(report().per_track);
    const std::size_t entry = static_cast<std::size_t>(vurn::track_offset(static_cast<std::uint32_t>(number) / per_track)) +
                              vurn::index_entry_offset(static_cast<std::uint32_t>(number) % per_track, 12);
    return (static_cast<std::uint8_t>(image[entry]) & 0x1F) * 256u + static_cast<std::uint8_t>(image[entry + 1]);
  }
  void rewrite(const std::string& key, std::size_t length, char fill) {
    ASSERT_EQ(rdrec(rec[key], kLock).result, 1) << key;
    const auto w = wrrec(rec[key], std::string(length, fill), key);
    ASSERT_EQ(w.result, 1) << key << " " << w.status << " " << w.errcode;
  }
  bool lock(const std::string& key) { return rdrec(rec[key], kLock).result == 1; }
  bool rewrite_locked(const std::string& key, std::size_t length, char fill) {
    return wrrec(rec[key], std::string(length, fill), key).result == 1;
  }
  bool moved(const std::string& key) {
    for (const auto& r : report().records)
      if (r.key == key) return r.moved;
    return false;
  }

 protected:
  void TearDown() override {
    ::unsetenv("KWE_EXTEND");
    cif_init_paths();
    RecordTest::TearDown();
  }

  // After a kill at call n: the file is sound, each record holds its value
  // from before or after, and the engine reads every one without a pause.
  void check_after_kill(long n, const Ledger& before, const Ledger& after,
                        std::uint32_t orphans_before) {
    SCOPED_TRACE("killed at host call " + std::to_string(n));
    const auto report = this->report();
    EXPECT_TRUE(report.sound()) << fault_text(report);
    EXPECT_LE(report.orphans, orphans_before + 1) << "at most the one entry in flight is lost";
    const Ledger now = ledger_of(report);
    auto value = [](const Ledger& l, std::uint32_t number) {
      const auto found = l.find(number);
      return found == l.end() ? std::nullopt : std::optional(found->second);
    };
    std::map<std::uint32_t, bool> numbers;
    for (const auto* l : {&before, &after, &now})
      for (const auto& [number, v] : *l) numbers[number] = true;
    for (const auto& [number, unused] : numbers) {
      const auto seen = value(now, number);
      EXPECT_TRUE(seen == value(before, number) || seen == value(after, number))
          << "record " << number << " reads " << (seen ? seen->first + "=" + seen->second : "nothing");
    }
    const long pauses = vurn::gettrak_marked_pauses();
    for (const auto& [number, v] : now) {
      const auto by_number = rdrec(static_cast<int>(number));
      EXPECT_EQ(by_number.result, 1) << number;
      EXPECT_EQ(by_number.data, v.second) << number;
      if (!v.first.empty()) {
        const auto by_key = rdkey(v.first);
        EXPECT_EQ(by_key.result, 1) << v.first;
        EXPECT_EQ(by_key.data, v.second) << v.first;
      }
    }
    EXPECT_EQ(vurn::gettrak_marked_pauses(), pauses) << "a read waited for a marked entry";
    if (report.unfinished_track) {
      // An extension killed between its writes: the next one completes it.
      bool grew = false;
      for (int i = 0; i < 16 && !grew; ++i) {
        ASSERT_EQ(wrkey("NEXT" + std::to_string(i), std::string(200, 'z')).result, 1);
        grew = !this->report().unfinished_track;
      }
      const auto grown = this->report();
      EXPECT_TRUE(grew);
      EXPECT_TRUE(grown.sound()) << fault_text(grown);
      EXPECT_GT(grown.tracks, report.tracks);
    }
  }

  // The command once run through, and the ledgers before and after.
  struct Baseline {
    std::string image;
    Ledger before, after;
    std::uint32_t orphans = 0;
    testsupport::CrashPlan plan;
  };
  void baseline(const CrashCase& c, Baseline& b) {
    if (c.extend) {
      ::setenv("KWE_EXTEND", "", 1);
      cif_init_paths();
    }
    open_keyed(c.spec);
    c.prepare(*this);
    if (HasFatalFailure()) return;
    b.image = testsupport::read_file(path_);
    const auto first = report();
    ASSERT_TRUE(first.sound()) << fault_text(first);
    b.before = ledger_of(first);
    b.orphans = first.orphans;
    if (c.setup != nullptr) b.plan.setup = [this, &c] { return c.setup(*this); };
    b.plan.command = [this, &c] { return c.command(*this); };
    restore(b);
    ASSERT_EQ(testsupport::run_in_child(b.plan, 0), testsupport::CrashOutcome::kCompleted);
    const auto last = report();
    ASSERT_TRUE(last.sound()) << fault_text(last);
    EXPECT_EQ(last.orphans, first.orphans) << "a command run through leaves nothing behind";
    b.after = ledger_of(last);
    ASSERT_NE(b.before, b.after) << "the command changes the file";
    if (c.extend) {
      EXPECT_GT(last.tracks, first.tracks) << "the file grows";
    }
  }
  void restore(const Baseline& b) { ASSERT_TRUE(testsupport::write_file(path_, b.image)); }
};

TEST_P(RecordCrash, EveryRecordIsOldOrNewAfterAKillAtAnyHostCall) {
  Baseline b;
  baseline(GetParam(), b);
  if (HasFatalFailure()) return;
  const long calls = testsupport::for_each_crash_point(b.plan, [&] { restore(b); }, [&](long n) {
    check_after_kill(n, b.before, b.after, b.orphans);
  });
  RecordProperty("kill_points", static_cast<int>(calls));
}

// The same, killed inside a write that spans pages after each of its pages:
// such a write must be one whose every cut the file survives.
// The commands whose writes are cut: all but a raw track write, which writes
// the caller's bytes as they come.
class RecordCut : public RecordCrash {};

TEST_P(RecordCut, EveryRecordIsOldOrNewAfterAWriteCutBetweenPages) {
  const CrashCase& c = GetParam();
  Baseline b;
  baseline(c, b);
  if (HasFatalFailure()) return;
  const long cuts = testsupport::for_each_cut_point(b.plan, [&] { restore(b); }, [&](long call, long pieces) {
    SCOPED_TRACE("write at host call " + std::to_string(call) + " cut after " + std::to_string(pieces) +
                 " page(s)");
    check_after_kill(call, b.before, b.after, b.orphans);
  });
  if (c.extend) {
    EXPECT_GT(cuts, 0) << "a new track is written as two pages";
  }
  RecordProperty("cut_points", static_cast<int>(cuts));
}

bool lock_a(RecordCrash& t) { return t.lock("A"); }

// A and B both moved into track 1, which has no room left for A at 256.
void two_moved(RecordCrash& t) {
  t.put("A", 150, 'a');
  t.put("B", 150, 'b');
  t.put("C", 200, 'c');
  t.rewrite("A", 201, 'a');
  t.rewrite("B", 250, 'b');
  ASSERT_TRUE(t.moved("A"));
  ASSERT_TRUE(t.moved("B"));
}

// Track 0 of kTwoPages filled to its last 208 bytes with 29 records of 240
// bytes, A to Z, ZA, ZB, ZC (the one across the page boundary noted as the
// straddler, Y in the second page), then two records of each page deleted.
void fill_two_pages(RecordCrash& t) {
  std::vector<std::string> keys;
  for (int i = 0; i < 29; ++i) {
    const std::string key = i < 26 ? std::string(1, static_cast<char>('A' + i))
                                   : "Z" + std::string(1, static_cast<char>('A' + i - 26));
    t.put(key, 240, static_cast<char>('a' + i % 26));
    if (::testing::Test::HasFatalFailure()) return;
    keys.push_back(key);
  }
  for (const std::string& key : keys) {
    const std::uint32_t at = t.offset_of(key);
    if (at < vurn::kTrackPageBoundary && at + 240 > vurn::kTrackPageBoundary) t.straddler = key;
  }
  ASSERT_FALSE(t.straddler.empty());
  ASSERT_GE(t.offset_of("Y"), vurn::kTrackPageBoundary);
  for (const char* gone : {"C", "E", "U", "W"}) ASSERT_EQ(t.del(t.rec[gone]).result, 1) << gone;
}

// Entries 1 to `count` of track 0 taken by records of `length` bytes.
void fill_entries(RecordCrash& t, int count, std::size_t length = 1) {
  for (int k = 1; k <= count && !::testing::Test::HasFatalFailure(); ++k) {
    char key[16];
    std::snprintf(key, sizeof key, "K%03d", k);
    t.put(key, length, 'k');
  }
}

const CrashCase kCases[] = {
    {"InsertInItsTrack", kSmall, false,
     [](RecordCrash& t) { t.put("A", 100, 'a'); t.put("B", 100, 'b'); },
     nullptr,
     [](RecordCrash& t) { return t.wrkey("NEW", std::string(150, 'n')).result == 1; }},
    {"InsertIntoAFullTrackGoesToTheOverflowArea", tiny(1), false,
     [](RecordCrash& t) { t.put("A", 250, 'a'); t.put("B", 250, 'b'); },
     nullptr,
     [](RecordCrash& t) { return t.wrkey("C", std::string(100, 'c')).result == 1; }},
    {"InsertThatGrowsTheFile", tiny(0), true,
     [](RecordCrash& t) { t.put("A", 250, 'a'); t.put("B", 250, 'b'); },
     nullptr,
     [](RecordCrash& t) { return t.wrkey("C", std::string(100, 'c')).result == 1; }},
    {"RewriteSameLength", kSmall, false,
     [](RecordCrash& t) { t.put("A", 100, 'a'); t.put("B", 100, 'b'); },
     lock_a, [](RecordCrash& t) { return t.rewrite_locked("A", 100, 'A'); }},
    {"RewriteShorterInPlace", kSmall, false,
     [](RecordCrash& t) { t.put("B", 100, 'b'); t.put("A", 100, 'a'); },
     lock_a, [](RecordCrash& t) { return t.rewrite_locked("A", 40, 'A'); }},
    {"RewriteLongerAtTheFreePosition", kSmall, false,
     [](RecordCrash& t) { t.put("A", 100, 'a'); t.put("B", 100, 'b'); },
     lock_a, [](RecordCrash& t) { return t.rewrite_locked("A", 200, 'A'); }},
    {"RewriteLongerAfterCompaction", tiny(1), false,
     [](RecordCrash& t) {
       t.put("A", 100, 'a');
       t.put("B", 200, 'b');
       t.put("C", 150, 'c');
       ASSERT_EQ(t.del(t.rec["B"]).result, 1);
     },
     lock_a, [](RecordCrash& t) { return t.rewrite_locked("A", 250, 'A'); }},
    {"RewriteThatMovesToTheOverflowArea", tiny(1), false,
     [](RecordCrash& t) { t.put("A", 200, 'a'); t.put("B", 200, 'b'); },
     lock_a, [](RecordCrash& t) { return t.rewrite_locked("A", 256, 'A'); }},
    {"RewriteShorterOfAMovedRecord", tiny(1), false,
     [](RecordCrash& t) {
       t.put("B", 200, 'b');
       t.put("A", 200, 'a');
       t.rewrite("A", 256, 'a');
       ASSERT_TRUE(t.moved("A"));
     },
     lock_a, [](RecordCrash& t) { return t.rewrite_locked("A", 90, 'A'); }},
    {"MovedRecordMovesAgain", tiny(2), false, two_moved,
     lock_a, [](RecordCrash& t) { return t.rewrite_locked("A", 256, 'A'); }},
    {"MovedRecordMovesAgainIntoANewTrack", tiny(1), true, two_moved,
     lock_a, [](RecordCrash& t) { return t.rewrite_locked("A", 256, 'A'); }},
    {"Wrback", kSmall, false,
     [](RecordCrash& t) { t.put("A", 100, 'a'); t.put("B", 100, 'b'); },
     lock_a, [](RecordCrash& t) { return t.wrback(std::string(100, 'A')).result == 1; }},
    {"DeleteInItsTrack", kSmall, false,
     [](RecordCrash& t) { t.put("A", 100, 'a'); t.put("B", 100, 'b'); },
     nullptr, [](RecordCrash& t) { return t.del(t.rec["A"]).result == 1; }},
    {"DeleteAMovedRecord", tiny(1), false,
     [](RecordCrash& t) {
       t.put("A", 200, 'a');
       t.put("B", 200, 'b');
       t.rewrite("A", 256, 'a');
     },
     lock_a, [](RecordCrash& t) { return t.del(t.rec["A"]).result == 1; }},
    {"DirectoryInsertAndRewrite", kDirectory, false,
     [](RecordCrash& t) { t.put("A", 64, 'a'); },
     lock_a,
     [](RecordCrash& t) {
       return t.rewrite_locked("A", 64, 'A') && t.wrkey("B", std::string(64, 'b')).result == 1;
     }},
    {"TrackWriteOverAnIndex", kSmall, false,
     [](RecordCrash& t) {
       t.put("A", 100, 'a');
       t.put("B", 100, 'b');
       const std::string before = testsupport::read_file(t.path_);
       t.rewrite("A", 30, 'A');
       ASSERT_EQ(t.del(t.rec["B"]).result, 1);
       const std::uint32_t track = static_cast<std::uint32_t>(t.rec["A"]) / 20;
       t.track_image = testsupport::read_file(t.path_).substr(vurn::track_offset(track), vurn::kTrackSize);
       t.rec["track"] = static_cast<int>(track);
       ASSERT_TRUE(testsupport::write_file(t.path_, before));
     },
     nullptr,
     [](RecordCrash& t) {
       return cif_wrtrack(0, RecordCrash::kChan, t.rec["track"], t.track_image.data()) == 1;
     },
     false},
    // Both pages of a track hold records; deleted ones in both leave room
    // that only a compaction moving records of the second page gives back.
    {"RewriteLongerAfterACompactionOverBothPages", kTwoPages, false, fill_two_pages,
     lock_a, [](RecordCrash& t) { return t.rewrite_locked("A", 256, 'A'); }},
    {"RewriteShorterBehindTheFirstPage", kTwoPages, false, fill_two_pages,
     [](RecordCrash& t) { return t.lock("Y"); },
     [](RecordCrash& t) { return t.rewrite_locked("Y", 60, 'Y'); }},
    {"RewriteSameLengthAcrossThePageBoundary", kTwoPages, false, fill_two_pages,
     [](RecordCrash& t) { return t.lock(t.straddler); },
     [](RecordCrash& t) { return t.rewrite_locked(t.straddler, 240, 'S'); }},
    {"WrbackAcrossThePageBoundary", kTwoPages, false, fill_two_pages,
     [](RecordCrash& t) { return t.lock(t.straddler); },
     [](RecordCrash& t) { return t.wrback(std::string(240, 'S')).result == 1; }},
    // New records take the first free entry: 340 lies across the boundary,
    // 350 behind it.
    {"InsertAtAnEntryAcrossThePageBoundary", kLongIndex, false,
     [](RecordCrash& t) { fill_entries(t, 339); },
     nullptr, [](RecordCrash& t) { return t.wrkey("ACROSSKEY", std::string(100, 'x')).rec == 340; }},
    {"InsertAtAnEntryBehindThePageBoundary", kLongIndex, false,
     [](RecordCrash& t) { fill_entries(t, 349); },
     nullptr, [](RecordCrash& t) { return t.wrkey("BEHINDKEY", std::string(100, 'x')).rec == 350; }},
    {"DirectoryRewriteOfASlotAcrossThePageBoundary", kDirectory100, false,
     [](RecordCrash& t) {
       fill_entries(t, 29, 100);
       t.put("S", 100, 's');
       ASSERT_EQ(t.rec["S"], 30);
     },
     [](RecordCrash& t) { return t.lock("S"); },
     [](RecordCrash& t) { return t.rewrite_locked("S", 100, 'S'); }},
    {"DeleteAtAnEntryBehindThePageBoundary", kLongIndex, false,
     [](RecordCrash& t) {
       fill_entries(t, 349);
       t.put("BEHINDKEY", 100, 'b');
       ASSERT_EQ(t.rec["BEHINDKEY"], 350);
     },
     nullptr, [](RecordCrash& t) { return t.del(350).result == 1; }},
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

// The seam's cut mode itself: a write of 8212 bytes from a track's start
// spans three pages; cut after the first or second it leaves the file that
// long and the process dead, armed at its third it dies before writing.
class CutWrites : public testsupport::SandboxTest {};

TEST_F(CutWrites, AWriteCutAfterAPageLeavesThatPageAndTheProcessDead) {
  const std::string path = sandbox_.path("cut.bin");
  auto restore = [&] { ASSERT_TRUE(testsupport::write_file(path, std::string(8192, 'o'))); };
  testsupport::CrashPlan plan;
  plan.command = [&] {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const std::string bytes(8212, 'n');
    const bool written = vurn::sys_pwrite_all(fd, bytes.data(), bytes.size(), 8192);
    ::close(fd);
    return written;
  };
  std::vector<long> sizes;
  const long cuts = testsupport::for_each_cut_point(plan, restore, [&](long call, long pieces) {
    EXPECT_EQ(call, 1);
    const std::string now = testsupport::read_file(path);
    sizes.push_back(static_cast<long>(now.size()));
    EXPECT_EQ(now, std::string(8192, 'o') + std::string(static_cast<std::size_t>(pieces) * 4096, 'n'));
  });
  EXPECT_EQ(cuts, 2);
  EXPECT_EQ(sizes, (std::vector<long>{8192 + 4096, 8192 + 8192}));
  restore();
  EXPECT_EQ(testsupport::run_cut_in_child(plan, 1, 3), testsupport::CrashOutcome::kKilled);
  EXPECT_EQ(testsupport::read_file(path), std::string(8192, 'o'));
}

INSTANTIATE_TEST_SUITE_P(Commands, RecordCrash, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<CrashCase> cut_cases() {
  std::vector<CrashCase> cases;
  for (const CrashCase& c : kCases)
    if (c.cut) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, RecordCut, ::testing::ValuesIn(cut_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
